// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// viewscrl_base - the transcript of a filing window: an append-only list of
// 8-bit text lines drawn one per row in the 8-point display font, scrolled by
// whole character cells with both scroll bars, the keyboard and the wheel. Its
// text can be selected with the mouse (a double click takes a whole line) and
// with Shift and the movement keys, and copied (Ctrl+C, the context menu); a
// screen reader reads it as text. It never shows the filing itself.
#pragma once

#include "dynarray.h"
#include "scrollbar.h"
#include "sstring.h"

#include <QAbstractScrollArea>

class doc;

class viewscrl_base : public QAbstractScrollArea, public view_scrollable {
    Q_OBJECT
  public:
    explicit viewscrl_base(doc* document, QWidget* parent = nullptr);
    ~viewscrl_base() override;

    doc* document() const { return document_; }

    // Measures the character cell, repaints the whole view and sets the
    // parent frame's caption to the document's title.
    void initial_update();

    // Appends `src`'s lines at the end, scrolls to the last line and repaints
    // at once (the caller may be blocking the event loop). `max_len` grows to
    // the longest line; the horizontal position stays.
    void append_lines(const dynarray<sstring>& src);

    // A place in the transcript: a line and a byte column in it (0 to its length).
    struct text_pos {
        int32_t line = 0;
        int32_t col = 0;
        auto operator<=>(const text_pos&) const = default;
    };

    bool has_selection() const { return anchor_ != caret_; }
    // The selected text, its lines joined by "\n"; empty without a selection.
    QString selected_text() const;
    // Selects from `from` to `to` (in either order), clamped to the text.
    void select(text_pos from, text_pos to);
    void select_all();
    // Puts the selection on the clipboard; nothing without one.
    void copy() const;
    // Puts line `line` on the clipboard without its indentation.
    void copy_line(int32_t line) const;
    text_pos caret() const { return caret_; }
    text_pos anchor() const { return anchor_; }

    // The whole transcript as one text, lines joined by "\n", and the offset
    // of a place in it: what a screen reader reads.
    QString all_text() const;
    int32_t offset_of(text_pos at) const;
    text_pos pos_at_offset(int32_t offset) const;

    // The place whose cell boundary is nearest to viewport point `point`.
    text_pos pos_at(const QPoint& point) const;

    // (longest line + 1 columns for the left margin, number of lines).
    cells extent() const override { return {max_len + 1, lines.count}; }
    cells cell_size() const override { return {cell_cx, cell_cy}; }

    int32_t cell_cx = 0;
    int32_t cell_cy = 0;
    int32_t max_len = 0; // bytes of the longest line ever appended
    dynarray<sstring> lines;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;
    // The positions are this view's own: the bars only display them.
    void scrollContentsBy(int, int) override {}

    cells client_pixels() const override;
    void scroll_pixels(int32_t dx, int32_t dy) override;
    void show_bar(bool vertical, const bar_state& state) override;

  private:
    void on_bar_action(bool vertical, int action);
    void post_scroll(bool vertical, int32_t code);
    // Moves the caret by a key with Shift (and Ctrl); true when it was one.
    bool extend_selection(QKeyEvent* event);
    void set_caret(text_pos at, bool keep_anchor);
    void scroll_to(text_pos at);
    text_pos clamped(text_pos at) const;
    int32_t length(int32_t line) const;
    void selection_changed();

    doc* document_;
    text_pos anchor_;
    text_pos caret_;
    bool dragging_ = false;
};
