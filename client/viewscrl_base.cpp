#include "viewscrl_base.h"

#include "doc.h"
#include "select_font.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QScrollBar>

#include <cstring>

namespace {

constexpr int32_t display_points = 8;

// A scroll request posted by the key table: it waits in the queue, as a
// scroll message would, and reaches the view when the event loop runs again.
class scroll_request_event : public QEvent {
  public:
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
    const QString text = QString::fromLatin1(line.c_str(), static_cast<qsizetype>(line.length()));
    if (text.isEmpty()) return;
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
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
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        const bool vertical = bar == verticalScrollBar();
        bar->setContextMenuPolicy(Qt::PreventContextMenu);
        connect(bar, &QAbstractSlider::actionTriggered, this,
                [this, vertical](int action) { on_bar_action(vertical, action); });
    }
}

viewscrl_base::~viewscrl_base() = default;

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
    for (int32_t i = vbar.pos; i < lines.count; ++i) {
        const int32_t y = (i - vbar.pos) * cell_cy;
        if (y + cell_cy < clip.top()) continue;
        if (y > clip.bottom()) break;
        draw_glyphs(painter, raw, QPointF(x, y + ascent), lines.at(i));
    }
}

void viewscrl_base::keyPressEvent(QKeyEvent* event) {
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
    event->ignore();
}

bool viewscrl_base::event(QEvent* event) {
    if (event->type() == scroll_request_event::type()) {
        const auto* request = static_cast<scroll_request_event*>(event);
        (request->vertical ? vbar : hbar).scroll(request->code, 0);
        return true;
    }
    return QAbstractScrollArea::event(event);
}

void viewscrl_base::post_scroll(bool vertical, int32_t code) {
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
    target.scroll(code, bar->sliderPosition());
    // The bar would otherwise apply its own step; this view's position rules.
    bar->setSliderPosition(target.pos);
}

cells viewscrl_base::client_pixels() const {
    const QSize size = viewport()->size();
    return {size.width(), size.height()};
}

void viewscrl_base::scroll_pixels(int32_t dx, int32_t dy) {
    viewport()->scroll(dx, dy);
}

void viewscrl_base::show_bar(bool vertical, const bar_state& state) {
    QScrollBar* bar = vertical ? verticalScrollBar() : horizontalScrollBar();
    const QSignalBlocker quiet(bar);
    // The widget counts first positions (0..M); the state counts cells (0..T-1).
    bar->setRange(0, std::max(0, state.max - state.min + 1 - state.page));
    bar->setPageStep(std::max(1, state.page));
    bar->setSingleStep(1);
    bar->setValue(state.pos);
    bar->setEnabled(state.enabled());
}
