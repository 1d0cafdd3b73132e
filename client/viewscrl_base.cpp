// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "viewscrl_base.h"

#include "accessible_names.h"
#include "doc.h"
#include "select_font.h"

#include "transcript_accessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

namespace {

// Used both to measure the cell in initial_update() and to draw in paintEvent(). The two must
// agree, or the glyphs would not fall on the cells that the mouse and the highlight are computed
// from.
constexpr int32_t display_points = 8;

// Rows one notch of the wheel moves, as the desktop's text views do.
constexpr int wheel_rows = 3;

// A scroll request posted by the key table: it waits in the queue, as a
// scroll message would, and reaches the view when the event loop runs again.
class scroll_request_event : public QEvent {
  public:
    // The number is registered once, on the first call, and kept in a static, so that the type
    // given to a posted event is the one viewscrl_base::event() compares with.
    static QEvent::Type type() {
        static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
        return t;
    }
    scroll_request_event(bool vertical, int32_t code)
        : QEvent(type()), vertical(vertical), code(code) {}
    const bool vertical;
    const int32_t code;
};

// Draws the bytes of `line` as they are, one glyph for each: a tab is the
// font's glyph for that character and moves nothing to a tab stop, and no
// control character is filtered (text layout would expand the tabs).
void draw_glyphs(QPainter& painter, const QRawFont& font, QPointF origin, const sstring& line) {
    // Latin-1 turns each byte into exactly one character, which is why a byte column can serve as
    // a character column throughout the view.
    const QString text = QString::fromLatin1(line.c_str(), static_cast<qsizetype>(line.length()));
    if (text.isEmpty()) return;
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    // Each glyph is placed at the sum of the advances before it: advances of 7, 7 and 7 give the
    // positions 0, 7 and 14.
    QList<QPointF> positions;
    positions.reserve(glyphs.size());
    QPointF at(0, 0);
    for (const QPointF& advance : advances) {
        positions.append(at);
        at += advance;
    }
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(origin, run);
}

} // namespace

viewscrl_base::viewscrl_base(doc* document, QWidget* parent)
    : QAbstractScrollArea(parent), document_(document) {
    // Both bars are always there; one whose range fits is shown disabled.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Has to come before the query below, which may create an interface and should then create the
    // transcript's own.
    install_transcript_accessibility();
    // An interface made for this object while its base classes were being
    // built is theirs, without the text a screen reader reads: it goes, and
    // the next query makes the transcript's own.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
        made != nullptr && made->textInterface() == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    setAccessibleName(QStringLiteral("Transcript"));
    name_scroll_bars(*this, QStringLiteral("Transcript"));
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        const bool vertical = bar == verticalScrollBar();
        // Keeps a right click on a bar from opening a context menu, and from being passed on to
        // the parent as a request for one.
        bar->setContextMenuPolicy(Qt::PreventContextMenu);
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, vertical](int action) { on_bar_action(vertical, action); });
    }
}

viewscrl_base::~viewscrl_base() = default;

// Until this has run the cell size is 0 by 0, and pos_at() answers with the start of the text for
// every point.
void viewscrl_base::initial_update() {
    const QFontMetrics metrics(display_font(display_points, viewport()->logicalDpiY()), viewport());
    const cells cell = char_cell(metrics);
    cell_cx = cell.x;
    cell_cy = cell.y;
    viewport()->update();
    if (QWidget* frame = parentWidget(); frame != nullptr && document_ != nullptr)
        frame->setWindowTitle(document_->title());
}

void viewscrl_base::append_lines(const dynarray<sstring>& src) {
    // The count before appending is both the index of the first new line and the key to the
    // insertion offset reported at the end.
    const int32_t old = lines.count;
    lines.resize(old + src.count, true);
    for (int32_t i = 0; i < src.count; ++i) {
        const int32_t length = static_cast<int32_t>(src.at(i).length());
        if (length > max_len) max_len = length;
        lines.at(old + i) = src.at(i);
    }
    viewport()->update();
    vbar.scroll(SB_BOTTOM, 0);
    viewport()->repaint();
    // The added text is put together only when an accessibility client is active; otherwise
    // appending does not pay for it.
    if (QAccessible::isActive()) {
        QString added;
        for (int32_t i = 0; i < src.count; ++i)
            added += QLatin1Char('\n') + QString::fromLatin1(src.at(i).c_str());
        // The first line of a transcript has no line break before it.
        if (old == 0) added.remove(0, 1);
        // The insertion point is the end of the last old line, so the added text starts with the
        // line break. After "ab" and "cde" the offset is 3 + 3 = 6, the length of "ab\ncde".
        const int32_t at = old == 0 ? 0 : offset_of({old - 1, length(old - 1)});
        QAccessibleTextInsertEvent event(this, at, added);
        QAccessible::updateAccessibility(&event);
    }
}

void viewscrl_base::paintEvent(QPaintEvent* event) {
    hbar.update();
    vbar.update();
    QPainter painter(viewport());
    select_font font(painter, display_points);
    const QRect clip = event->rect();
    const QRawFont raw = QRawFont::fromFont(painter.font());
    const qreal ascent = raw.ascent();
    // One empty cell of left margin at column 0; whole cells when scrolled.
    const int32_t x = (1 - hbar.pos) * cell_cx;
    // Lines above the first visible one are never visited, and drawing stops
    // below the clip box, so a paint costs the same however long the transcript.
    const text_pos from = std::min(anchor_, caret_);
    const text_pos to = std::max(anchor_, caret_);
    const QPalette& colours = palette();
    for (int32_t i = vbar.pos; i < lines.count; ++i) {
        const int32_t y = (i - vbar.pos) * cell_cy;
        if (y + cell_cy < clip.top()) continue;
        if (y > clip.bottom()) break;
        painter.setPen(colours.color(QPalette::Text));
        // A glyph run is positioned by its baseline, hence the ascent added to the top of the row.
        draw_glyphs(painter, raw, QPointF(x, y + ascent), lines.at(i));
        if (!has_selection() || i < from.line || i > to.line) continue;
        // The selected cells: highlighted, the text drawn again over them.
        const int32_t first = i == from.line ? from.col : 0;
        // A line whose break is also selected gets one more cell, so that even an empty line
        // inside the selection is visible. With 5 bytes selected from column 2 on into the next
        // line, columns 2 to 5 are highlighted, 4 cells.
        const int32_t last = i == to.line ? to.col : length(i) + (i < to.line ? 1 : 0);
        // Happens when the selection ends at column 0 of its last line: nothing on that line is
        // selected.
        if (last <= first) continue;
        const QRect cells(x + first * cell_cx, y, (last - first) * cell_cx, cell_cy);
        painter.fillRect(cells, colours.color(QPalette::Highlight));
        painter.save();
        // The whole line is drawn a second time, so the clip confines the highlight colour to the
        // selected cells. restore() removes it again before the next line.
        painter.setClipRect(cells);
        painter.setPen(colours.color(QPalette::HighlightedText));
        draw_glyphs(painter, raw, QPointF(x, y + ascent), lines.at(i));
        painter.restore();
    }
}

// The order of the tests matters. Shift with a movement key must reach extend_selection() before
// the switch, which does not look at modifiers and would merely scroll.
void viewscrl_base::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select_all();
        event->accept();
        return;
    }
    if (extend_selection(event)) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_PageUp:
        post_scroll(true, SB_PAGEUP);
        break;
    case Qt::Key_PageDown:
        post_scroll(true, SB_PAGEDOWN);
        break;
    case Qt::Key_End:
        post_scroll(true, SB_BOTTOM);
        break;
    case Qt::Key_Home:
        // Two requests, one for each bar; posted events of equal priority are delivered in the
        // order they were posted.
        post_scroll(false, SB_LEFT);
        post_scroll(true, SB_TOP);
        break;
    case Qt::Key_Left:
        post_scroll(false, SB_LINELEFT);
        break;
    case Qt::Key_Up:
        post_scroll(true, SB_LINEUP);
        break;
    case Qt::Key_Right:
        post_scroll(false, SB_LINERIGHT);
        break;
    case Qt::Key_Down:
        post_scroll(true, SB_LINEDOWN);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void viewscrl_base::wheelEvent(QWheelEvent* event) {
    // Whole notches of 120, in rows; a horizontal wheel moves the columns.
    const QPoint notches = event->angleDelta() / 120;
    // One call for each row: an angle delta of 240 is two notches, so six rows. A positive delta
    // moves towards the start of the text.
    for (int i = 0; i < std::abs(notches.y()) * wheel_rows; ++i)
        vbar.scroll(notches.y() > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
    for (int i = 0; i < std::abs(notches.x()) * wheel_rows; ++i)
        hbar.scroll(notches.x() > 0 ? SB_LINELEFT : SB_LINERIGHT, 0);
    viewport()->update();
    event->accept();
}

// ---- selection ----

int32_t viewscrl_base::length(int32_t line) const {
    // A line outside the transcript counts as empty, so callers can ask without checking the index
    // first.
    if (line < 0 || line >= lines.count) return 0;
    return static_cast<int32_t>(lines.at(line).length());
}

viewscrl_base::text_pos viewscrl_base::clamped(text_pos at) const {
    if (lines.count == 0) return {};
    at.line = std::clamp(at.line, 0, lines.count - 1);
    // The line is settled first, because the column's limit depends on it. A column equal to the
    // length is valid: it is the place after the last byte. In three lines, the last 12 bytes
    // long, {9, 50} becomes {2, 12}.
    at.col = std::clamp(at.col, 0, length(at.line));
    return at;
}

viewscrl_base::text_pos viewscrl_base::pos_at(const QPoint& point) const {
    if (cell_cx <= 0 || cell_cy <= 0) return {};
    // Integer division rounds towards zero, so a point slightly above the viewport would land in
    // row 0. The explicit -1 picks the line before the first visible one, which a drag past the
    // top edge relies on.
    const int32_t row = point.y() < 0 ? -1 : point.y() / cell_cy;
    // Column 0 starts after the margin cell; the nearer cell boundary counts.
    const int32_t col = (point.x() + cell_cx / 2) / cell_cx - 1 + hbar.pos;
    // With cells 8 wide and hbar.pos 0, x = 19 gives (19 + 4) / 8 - 1 = 1, and column 1 does start
    // at x = 16. A point in the margin may give -1, which clamped() turns into 0.
    return clamped({vbar.pos + row, col});
}

QString viewscrl_base::selected_text() const {
    if (!has_selection()) return {};
    // Positions compare by line and then by column, so this is the earlier end even when the
    // selection was made backwards.
    const text_pos from = std::min(anchor_, caret_);
    const text_pos to = std::max(anchor_, caret_);
    QStringList parts;
    for (int32_t i = from.line; i <= to.line; ++i) {
        const QString line = QString::fromLatin1(lines.at(i).c_str());
        const int32_t first = i == from.line ? from.col : 0;
        // No extra cell here, unlike in paintEvent(): the line breaks come from join(). A
        // selection from {0, 2} to {2, 0} has an empty last part and so ends in a line break.
        const int32_t last = i == to.line ? to.col : length(i);
        parts << line.mid(first, last - first);
    }
    return parts.join(QLatin1Char('\n'));
}

// `to` becomes the caret, the end that Shift and a movement key move afterwards. Unlike
// set_caret(), this does not scroll.
void viewscrl_base::select(text_pos from, text_pos to) {
    anchor_ = clamped(from);
    caret_ = clamped(to);
    selection_changed();
}

void viewscrl_base::select_all() {
    if (lines.count == 0) return;
    select({0, 0}, {lines.count - 1, length(lines.count - 1)});
}

void viewscrl_base::copy() const {
    // Without a selection the clipboard keeps what it holds, rather than being overwritten with an
    // empty text.
    if (has_selection()) QApplication::clipboard()->setText(selected_text());
}

void viewscrl_base::copy_line(int32_t line) const {
    if (line < 0 || line >= lines.count) return;
    // The indentation only shows the level of a library line.
    QApplication::clipboard()->setText(QString::fromLatin1(lines.at(line).c_str()).trimmed());
}

// Called after anchor_ and caret_ have both been set, also when the selection has become empty, so
// that the old highlight is painted over.
void viewscrl_base::selection_changed() {
    viewport()->update();
    // On X11 the selection is also what a middle click pastes.
    if (has_selection() && QApplication::clipboard()->supportsSelection())
        QApplication::clipboard()->setText(selected_text(), QClipboard::Selection);
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, offset_of(caret_));
        QAccessible::updateAccessibility(&moved);
        // The selection is reported with its lower offset first, whichever end the caret is at.
        const int32_t a = offset_of(std::min(anchor_, caret_));
        const int32_t b = offset_of(std::max(anchor_, caret_));
        QAccessibleTextSelectionEvent selected(this, a, b);
        QAccessible::updateAccessibility(&selected);
    }
}

// With `keep_anchor` the selection grows or shrinks around the fixed anchor; without it the
// selection collapses to the caret.
void viewscrl_base::set_caret(text_pos at, bool keep_anchor) {
    caret_ = clamped(at);
    if (!keep_anchor) anchor_ = caret_;
    scroll_to(caret_);
    selection_changed();
}

void viewscrl_base::scroll_to(text_pos at) {
    const cells page = page_cells();
    if (at.line < vbar.pos) vbar.pos = at.line;
    if (page.y > 0 && at.line >= vbar.pos + page.y) vbar.pos = at.line - page.y + 1;
    if (at.col < hbar.pos) hbar.pos = at.col;
    // The left margin takes one cell, so one column less fits. With 80 cells and hbar.pos 0,
    // column 79 moves the position to 1, which puts that column in the last cell.
    if (page.x > 1 && at.col >= hbar.pos + page.x - 1) hbar.pos = at.col - page.x + 2;
    viewport()->update();
}

bool viewscrl_base::extend_selection(QKeyEvent* event) {
    if (!(event->modifiers() & Qt::ShiftModifier) || lines.count == 0) return false;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // Without a selection the caret starts at the first visible line.
    if (!has_selection() && (caret_.line < vbar.pos || caret_.line >= vbar.pos + page_cells().y))
        anchor_ = caret_ = clamped({vbar.pos, 0});
    text_pos at = caret_;
    // A page is one row short of the view, so that a row of the old page stays in sight, but at
    // least one row, so that the key still moves the caret in a very low window.
    const int32_t rows = std::max(1, page_cells().y - 1);
    switch (event->key()) {
    case Qt::Key_Left:
        // At column 0 the caret goes to the end of the line before; at the very start of the text
        // it stays where it is.
        if (at.col > 0)
            --at.col;
        else if (at.line > 0)
            at = {at.line - 1, length(at.line - 1)};
        break;
    case Qt::Key_Right:
        if (at.col < length(at.line))
            ++at.col;
        else if (at.line + 1 < lines.count)
            at = {at.line + 1, 0};
        break;
    case Qt::Key_Up:
        // This may leave the text, as may the three cases below; clamped() in set_caret() brings
        // it back. The column is cut to the new line's length and not remembered: from column 40
        // through a line of 10 bytes it stays at 10 or less.
        --at.line;
        break;
    case Qt::Key_Down:
        ++at.line;
        break;
    case Qt::Key_PageUp:
        at.line -= rows;
        break;
    case Qt::Key_PageDown:
        at.line += rows;
        break;
    case Qt::Key_Home:
        at = ctrl ? text_pos{0, 0} : text_pos{at.line, 0};
        break;
    case Qt::Key_End:
        at = ctrl ? text_pos{lines.count - 1, length(lines.count - 1)}
                  : text_pos{at.line, length(at.line)};
        break;
    default:
        // Not a movement key: keyPressEvent() goes on to its own switch.
        return false;
    }
    set_caret(at, true);
    return true;
}

void viewscrl_base::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    caret_ = pos_at(event->position().toPoint());
    // A click with Shift keeps the old anchor and so extends the selection to the clicked place.
    if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = caret_;
    dragging_ = true;
    selection_changed();
}

void viewscrl_base::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QAbstractScrollArea::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    // Dragging past an edge scrolls that way.
    if (at.y() < 0) vbar.scroll(SB_LINEUP, 0);
    if (at.y() >= viewport()->height()) vbar.scroll(SB_LINEDOWN, 0);
    // Taken after the scrolling, since pos_at() counts from vbar.pos: the caret then lands on the
    // line that has just come into view.
    caret_ = pos_at(at);
    selection_changed();
}

void viewscrl_base::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void viewscrl_base::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || lines.count == 0) return;
    // A whole line, such as the service's verdict with its receipt, at once.
    const int32_t line = pos_at(event->position().toPoint()).line;
    // The button is still down at this point. Without this, a small movement before its release
    // would replace the whole line by a dragged selection.
    dragging_ = false;
    select({line, 0}, {line, length(line)});
}

void viewscrl_base::contextMenuEvent(QContextMenuEvent* event) {
    // popup() returns at once while the menu stays open, so the menu cannot be a local object; it
    // deletes itself when closed.
    auto* popup = new QMenu(this);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    QMenu& menu = *popup;
    QAction* copy_action = menu.addAction(QStringLiteral("&Copy"), this, [this] { copy(); });
    copy_action->setShortcut(QKeySequence::Copy);
    copy_action->setEnabled(has_selection());
    // Fixed when the menu opens and captured by value, so "Copy Line" takes the line that was
    // clicked even if the view scrolls meanwhile.
    const int32_t line = pos_at(viewport()->mapFromGlobal(event->globalPos())).line;
    QAction* line_action =
        menu.addAction(QStringLiteral("Copy &Line"), this, [this, line] { copy_line(line); });
    line_action->setEnabled(line < lines.count);
    QAction* all = menu.addAction(QStringLiteral("Select &All"), this, [this] { select_all(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(lines.count > 0);
    // Then the main window's View menu, as everywhere in a filing window.
    const auto* main = qobject_cast<QMainWindow*>(window());
    // The size test guards at(1) below. The actions are shared with the menu bar, not copied, so
    // their checked and enabled states are the same in both places.
    if (main != nullptr && main->menuBar() != nullptr && main->menuBar()->actions().size() > 1) {
        menu.addSeparator();
        menu.addActions(main->menuBar()->actions().at(1)->menu()->actions());
    }
    menu.popup(event->globalPos());
    event->accept();
}

bool viewscrl_base::event(QEvent* event) {
    // The type is unique to scroll_request_event, which is what makes the static_cast valid.
    if (event->type() == scroll_request_event::type()) {
        const auto* request = static_cast<scroll_request_event*>(event);
        (request->vertical ? vbar : hbar).scroll(request->code, 0);
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// offset_of() and pos_at_offset() count in this text without building it, so a change to the
// separator here has to be made in both.
QString viewscrl_base::all_text() const {
    QString text;
    for (int32_t i = 0; i < lines.count; ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += QString::fromLatin1(lines.at(i).c_str());
    }
    return text;
}

int32_t viewscrl_base::offset_of(text_pos at) const {
    at = clamped(at);
    int32_t offset = 0;
    // The 1 is the line break. With the lines "ab" and "cde", {1, 2} is 3 + 2 = 5.
    for (int32_t i = 0; i < at.line; ++i) offset += length(i) + 1;
    return offset + at.col;
}

viewscrl_base::text_pos viewscrl_base::pos_at_offset(int32_t offset) const {
    for (int32_t i = 0; i < lines.count; ++i) {
        // An offset equal to the length is still the end of this line; the next one starts the
        // following line. In "ab\ncde", 2 gives {0, 2} and 3 gives {1, 0}. A negative offset gives
        // the start of the text, one past the end gives its end.
        if (offset <= length(i)) return {i, std::max(0, offset)};
        offset -= length(i) + 1;
    }
    return lines.count == 0 ? text_pos{} : text_pos{lines.count - 1, length(lines.count - 1)};
}

void viewscrl_base::post_scroll(bool vertical, int32_t code) {
    // The event queue takes ownership and deletes the event after delivery, so it must come from
    // new.
    QCoreApplication::postEvent(this, new scroll_request_event(vertical, code));
}

void viewscrl_base::on_bar_action(bool vertical, int action) {
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    int32_t code;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        code = SB_LINEUP;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        code = SB_LINEDOWN;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = SB_PAGEUP;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = SB_PAGEDOWN;
        break;
    case QAbstractSlider::SliderMove:
        code = SB_THUMBTRACK;
        break;
    case QAbstractSlider::SliderToMinimum:
        code = SB_TOP;
        break;
    case QAbstractSlider::SliderToMaximum:
        code = SB_BOTTOM;
        break;
    default:
        return;
    }
    scrollbar& target = vertical ? vbar : hbar;
    // Qt emits actionTriggered when the slider position is already set but the value is not, so
    // this passes the position the user asked for.
    target.scroll(code, bar->sliderPosition());
    // The bar would otherwise apply its own step; this view's position rules.
    bar->setSliderPosition(target.pos);
}

cells viewscrl_base::client_pixels() const {
    const QSize size = viewport()->size();
    return {size.width(), size.height()};
}

void viewscrl_base::scroll_pixels(int32_t dx, int32_t dy) {
    // QWidget::scroll() moves the pixels already drawn and asks for a repaint of the uncovered
    // strip only.
    viewport()->scroll(dx, dy);
}

void viewscrl_base::show_bar(bool vertical, const bar_state& state) {
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    // Setting the range and the value would emit change signals although the user did nothing;
    // they are held back until this returns.
    const QSignalBlocker quiet(bar);
    // The widget counts first positions (0..M); the state counts cells (0..T-1).
    bar->setRange(0, std::max(0, state.max - state.min + 1 - state.page));
    bar->setPageStep(std::max(1, state.page));
    bar->setSingleStep(1);
    // Comes after setRange(), because the bar clamps a value to its current range. For cells 0 to
    // 99 and a page of 20 the range is 0 to 80, and 80 shows the last 20 cells.
    bar->setValue(state.pos);
    bar->setEnabled(state.enabled());
}
