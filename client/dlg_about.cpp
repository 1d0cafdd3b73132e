#include "dlg_about.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

QString client_string(int id) {
    switch (id) {
    case 57344:
        return QStringLiteral("MVload");
    case 57346:
        return QStringLiteral("Electronic filing client for Kestrane filing services, "
                              "by the Kestrane team");
    default:
        return QString();
    }
}

QString build_date() {
    // The compiler writes a day below 10 with a leading blank.
    return QString::fromLatin1(__DATE__).simplified();
}

QRect scale_by_size_mode(const QRect& r, int32_t size_mode) {
    const auto scale = [size_mode](int c) {
        if (size_mode == 0) return c - (c >> 2);
        if (size_mode == 2) return c + (c >> 2);
        return c;
    };
    // QRect keeps right and bottom one short of the edge; the box's edges are
    // the classic exclusive ones, so scale those.
    const int right = scale(r.left() + r.width());
    const int bottom = scale(r.top() + r.height());
    return QRect(QPoint(scale(r.left()), scale(r.top())), QPoint(right - 1, bottom - 1));
}

namespace {

// Template 100: 150 x 65 dialog units of the 8-point dialog font, the text at
// 7, 7 and 136 x 51.
QSize dialog_units_to_pixels(const QFont& font, int cx, int cy) {
    const QFontMetrics metrics(font);
    const int base_x = (metrics.horizontalAdvance(QStringLiteral(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                            26 +
                        1) /
                       2;
    return {cx * base_x / 4, cy * metrics.height() / 8};
}

} // namespace

dlg_about::dlg_about(int32_t text_id_, int32_t size_mode_, const QString& date_, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
      text_id(text_id_), size_mode(size_mode_), date(date_) {
    // Where the classic dialog font is missing, Liberation Sans keeps its
    // proportions closest, so that the labels fit their columns.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPointSize(8);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    setModal(true);
    resize(dialog_units_to_pixels(font, 150, 65));
    text_ = new QLabel(QStringLiteral("Static"), this);
    text_->setObjectName(QStringLiteral("text1000"));
    text_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text_->setWordWrap(true);
    const QSize at = dialog_units_to_pixels(font, 7, 7);
    text_->setGeometry(
        QRect(QPoint(at.width(), at.height()), dialog_units_to_pixels(font, 136, 51)));
    // A click on the text is a click on the box.
    text_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

bool dlg_about::OnInitDialog() {
    setWindowTitle(client_string(57344) + QStringLiteral(" (") + date + QStringLiteral(")"));
    text_->setText(client_string(text_id));

    // The outer rectangle in the box's own client coordinates: left and top
    // are minus the frame's border and caption.
    const QRect frame = frameGeometry();
    const QPoint client = geometry().topLeft();
    const QRect outer = frame.translated(-client);
    const QRect scaled = scale_by_size_mode(outer, size_mode);
    const QSize frame_extra = frame.size() - size();
    resize(scaled.size() - frame_extra);

    // Centred on the parent's window, else on the screen.
    const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QRect area = owner != nullptr      ? owner->frameGeometry()
                       : screen() != nullptr ? screen()->availableGeometry()
                                             : QRect();
    if (!area.isNull()) move(area.center() - QPoint(scaled.width() / 2, scaled.height() / 2));

    text_->setGeometry(rect().adjusted(7, 7, -7, -7));
    return true;
}

int dlg_about::DoModal() {
    OnInitDialog();
    return exec();
}

void dlg_about::mousePressEvent(QMouseEvent* event) {
    QDialog::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) reject();
}
