// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "dlg_about.h"

#include "window_placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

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

QString program_version() {
    return QStringLiteral(MVLOAD_VERSION);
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

// What a title bar takes beside its caption: the icon and three buttons.
constexpr int title_bar_extra_px = 130;

} // namespace

QFont caption_font() {
    // Window managers mostly draw captions in the desktop's font, in bold.
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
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
    // A fixed box: a title, no buttons to minimise or maximise it.
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::MSWindowsFixedSizeDialogHint),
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
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("close"));
    close_->setDefault(true);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

bool dlg_about::OnInitDialog() {
    setWindowTitle(client_string(57344) + QStringLiteral(" (") + date + QStringLiteral(")"));
    text_->setText(client_string(text_id) + QStringLiteral("\n\nVersion ") + program_version() +
                   QStringLiteral(", built ") + date);
    text_->setAccessibleName(text_->text());

    // The outer rectangle in the box's own client coordinates: left and top
    // are minus the frame's border and caption.
    const QRect frame = frameGeometry();
    const QPoint client = geometry().topLeft();
    const QRect outer = frame.translated(-client);
    const QRect scaled = scale_by_size_mode(outer, size_mode);
    const QSize frame_extra = frame.size() - size();
    QSize inner = scaled.size() - frame_extra;
    // Wide enough for the caption beside a title bar's icon and buttons, and
    // tall enough for the whole text at that width.
    const int caption = QFontMetrics(caption_font()).horizontalAdvance(windowTitle());
    inner.setWidth(std::max(inner.width(), caption + title_bar_extra_px));
    // The Close button goes below the text.
    const QSize button = close_->sizeHint();
    const int below = button.height() + 7;
    inner.setHeight(std::max(inner.height(), text_->heightForWidth(inner.width() - 14) + 14) +
                    below);
    setFixedSize(inner);
    centre();
    text_->setGeometry(rect().adjusted(7, 7, -7, -7 - below));
    close_->setGeometry(
        QRect(QPoint((inner.width() - button.width()) / 2, inner.height() - 7 - button.height()),
              button));
    return true;
}

void dlg_about::centre() {
    // Centred on the owner's window, else on the screen.
    const QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const QRect area = owner != nullptr      ? owner->frameGeometry()
                       : screen() != nullptr ? screen()->availableGeometry()
                                             : QRect();
    if (area.isNull()) return;
    const QSize outer = frameGeometry().size();
    move(area.center() - QPoint(outer.width() / 2, outer.height() / 2));
}

void dlg_about::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The frame is known once the window manager has framed the box.
    const QMargins known = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    when_framed(*this, known, [this](const QMargins&) { centre(); });
}

int dlg_about::DoModal() {
    OnInitDialog();
    return exec();
}

void dlg_about::mousePressEvent(QMouseEvent* event) {
    QDialog::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) reject();
}
