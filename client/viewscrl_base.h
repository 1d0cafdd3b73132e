// viewscrl_base - the transcript of a filing window: an append-only list of
// 8-bit text lines drawn one per row in the 8-point display font, scrolled by
// whole character cells with both scroll bars and the keyboard. It never
// shows the filing itself, and offers no selection, copying, wheel or printing.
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
    bool event(QEvent* event) override;
    // The positions are this view's own: the bars only display them.
    void scrollContentsBy(int, int) override {}

    cells client_pixels() const override;
    void scroll_pixels(int32_t dx, int32_t dy) override;
    void show_bar(bool vertical, const bar_state& state) override;

  private:
    void on_bar_action(bool vertical, int action);
    void post_scroll(bool vertical, int32_t code);

    doc* document_;
};
