// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "transcript_accessible.h"

#include "viewscrl_base.h"

#include <QAccessibleWidget>

#include <algorithm>

namespace {

// Answers accessibility queries straight from the view and keeps no text of its own. Offsets count
// QString characters in all_text(), where newlines part the lines; offset_of and pos_at_offset
// translate between them and line and column, so those three must agree on the layout.
class transcript_accessible : public QAccessibleWidget, public QAccessibleTextInterface {
  public:
    explicit transcript_accessible(viewscrl_base* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    // The cast holds because factory() creates this object just for a viewscrl_base.
    viewscrl_base* view() const { return static_cast<viewscrl_base*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast matters: the text interface is a second base class at its own address, and the
        // caller gets a bare void pointer.
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The role is EditableText, so the state has to say that the user cannot type here.
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return view()->all_text();
        return QAccessibleWidget::text(t);
    }

    // ---- the text interface ----

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // There is one selection at most, so index 0 is the one that can exist. The anchor may lie
        // after the caret; min and max put the ends in order.
        if (index != 0 || !view()->has_selection()) return;
        *start = view()->offset_of(std::min(view()->anchor(), view()->caret()));
        *end = view()->offset_of(std::max(view()->anchor(), view()->caret()));
    }
    int selectionCount() const override { return view()->has_selection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Collapses the selection onto the caret, which stays where it is.
    void removeSelection(int) override {
        const auto at = view()->caret();
        view()->select(at, at);
    }
    void setSelection(int, int start, int end) override {
        view()->select(view()->pos_at_offset(start), view()->pos_at_offset(end));
    }
    int cursorPosition() const override { return view()->offset_of(view()->caret()); }
    void setCursorPosition(int position) override {
        const auto at = view()->pos_at_offset(position);
        view()->select(at, at);
    }
    QString text(int start, int end) const override {
        const QString all = view()->all_text();
        // Clamping start first keeps the range for end valid. With 5 characters, 3 to 99 gives 3
        // to 5, and 4 to 2 gives an empty text.
        start = std::clamp(start, 0, int(all.size()));
        end = std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(view()->all_text().size()); }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                         int* end) const override {
        const QString all = view()->all_text();
        bounds(all, offset, boundary, start, end);
        return all.mid(*start, *end - *start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                             int* end) const override {
        const QString all = view()->all_text();
        bounds(all, offset, boundary, start, end);
        if (*start <= 0) {
            *start = *end = 0;
            return {};
        }
        // One before the start is the separator or the previous character, which leads to the unit
        // before. In "ab", newline, "cd", offset 4 lies in 3 to 5; offset 2 then gives 0 to 2,
        // "ab".
        bounds(all, *start - 1, boundary, start, end);
        return all.mid(*start, *end - *start);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start,
                            int* end) const override {
        const QString all = view()->all_text();
        bounds(all, offset, boundary, start, end);
        if (*end >= all.size()) {
            *start = *end = int(all.size());
            return {};
        }
        // Lines and words end before their separator, so one is added to step over it; characters
        // have none between them, and the next begins right at the end.
        bounds(all, *end + (boundary == QAccessible::CharBoundary ? 0 : 1), boundary, start, end);
        return all.mid(*start, *end - *start);
    }

    QRect characterRect(int offset) const override {
        const viewscrl_base* v = view();
        const auto at = v->pos_at_offset(offset);
        // Scroll positions are in cells, so they are subtracted before scaling to pixels. The
        // extra 1 places column 0 one cell in from the left edge when the view is not scrolled.
        const QPoint local((at.col + 1 - v->hbar.pos) * v->cell_cx,
                           (at.line - v->vbar.pos) * v->cell_cy);
        return QRect(v->viewport()->mapToGlobal(local), QSize(v->cell_cx, v->cell_cy));
    }
    int offsetAtPoint(const QPoint& point) const override {
        const viewscrl_base* v = view();
        return v->offset_of(v->pos_at(v->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override {
        const auto at = view()->pos_at_offset(start);
        view()->select(at, at);
    }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

  private:
    // The span of `boundary` kind that holds `offset`.
    static void bounds(const QString& all, int offset, QAccessible::TextBoundaryType boundary,
                       int* start, int* end) {
        const int size = int(all.size());
        // An offset equal to the size is allowed: it is the caret's place after the last
        // character.
        offset = std::clamp(offset, 0, size);
        switch (boundary) {
        case QAccessible::CharBoundary:
            *start = offset;
            *end = std::min(offset + 1, size);
            return;
        case QAccessible::WordBoundary: {
            // Grows both ways to the nearest white space. On a blank that follows a word, the span
            // is that word.
            int a = offset, b = offset;
            while (a > 0 && !all[a - 1].isSpace()) --a;
            while (b < size && !all[b].isSpace()) ++b;
            *start = a;
            *end = b;
            return;
        }
        case QAccessible::NoBoundary:
            *start = 0;
            *end = size;
            return;
        default: { // sentence, paragraph and line: a transcript line
            // Offset 0 needs its own case, because lastIndexOf takes -1 as the last character and
            // would search the whole text. The span leaves out the newline, so an empty line gives
            // an empty span.
            const int a = offset == 0 ? 0 : int(all.lastIndexOf(QLatin1Char('\n'), offset - 1)) + 1;
            int b = int(all.indexOf(QLatin1Char('\n'), offset));
            // The last line has no newline after it and runs to the end of the text.
            if (b < 0) b = size;
            *start = a;
            *end = b;
            return;
        }
        }
    }
};

// Qt calls this with a class name and an object; null leaves the object to other factories. The
// widget test comes before the cast, and Qt takes charge of the returned interface.
QAccessibleInterface* factory(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("viewscrl_base") && object != nullptr && object->isWidgetType())
        return new transcript_accessible(static_cast<viewscrl_base*>(object));
    return nullptr;
}

} // namespace

void install_transcript_accessibility() {
    // The initialiser of a local static runs at the first call, so later calls do not add the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}
