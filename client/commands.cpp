// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "command_ids.h"

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QPolygonF>

const char* command_prompt(int id) {
    switch (id) {
    // New stands for downloading and Open for uploading, here as in command_image; keep the two
    // switches in step.
    case ID_FILE_NEW:
        return "Download a remote file\nDownload";
    case ID_FILE_OPEN:
        return "Upload an electronic filing\nUpload";
    case ID_FILE_PRINT:
        return "Print the active document\nPrint";
    case ID_TRANSFER_CANCEL:
        return "Stop the running transfer\nCancel Transfer";
    case ID_APP_ABOUT:
        return "Display program information, version number and copyright\nAbout";
    case ID_APP_EXIT:
        return "Quit the application; prompts to save documents\nExit";
    case ID_HELP:
        // There is no "\n" here, so code that splits a prompt must cope with an absent tooltip.
        return "Open Help file";
    case ID_VIEW_TOOLBAR:
        return "Show or hide the toolbar\nToggle ToolBar";
    case ID_VIEW_STATUS_BAR:
        return "Show or hide the status bar\nToggle StatusBar";
    default:
        // Covers sixteen consecutive identifiers, 57616 to 57631, of which only the first has a
        // name in the enum.
        if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE1 + 15) return "Open this document";
        return "";
    }
}

namespace {

// The toolbar's images are drawings on a grid of 16 x 15 cells, painted at
// whatever size the toolbar asks for, so that they stay sharp at any scale.
using drawing = void (*)(QPainter&);

class drawn_icon : public QIconEngine {
  public:
    explicit drawn_icon(drawing draw) : draw_(draw) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        painter->scale(rect.width() / 16.0, rect.height() / 15.0);
        if (mode == QIcon::Disabled) painter->setOpacity(0.4);
        draw_(*painter);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }
    QIconEngine* clone() const override { return new drawn_icon(draw_); }

  private:
    drawing draw_;
};

// A sheet of paper with an arrow in `colour` above it.
void sheet_with_arrow(QPainter& p, const QColor& colour, const QPolygonF& arrow) {
    p.setPen(QPen(QColor(64, 64, 64), 0.8));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 6.5, 9, 8));
    p.drawLine(QPointF(5.5, 9.5), QPointF(10.5, 9.5));
    p.drawLine(QPointF(5.5, 11.5), QPointF(10.5, 11.5));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(arrow);
}

// The arrow leaves the sheet upwards.
void draw_upload(QPainter& p) {
    sheet_with_arrow(p, QColor(0, 110, 0),
                     QPolygonF({QPointF(11, 0), QPointF(15, 4), QPointF(13, 4), QPointF(13, 8),
                                QPointF(9, 8), QPointF(9, 4), QPointF(7, 4)}));
}

// The arrow comes down onto the sheet.
void draw_download(QPainter& p) {
    sheet_with_arrow(p, QColor(0, 70, 150),
                     QPolygonF({QPointF(11, 8), QPointF(15, 4), QPointF(13, 4), QPointF(13, 0),
                                QPointF(9, 0), QPointF(9, 4), QPointF(7, 4)}));
}

// A printer: paper in, body, paper out.
void draw_print(QPainter& p) {
    p.setPen(QPen(QColor(64, 64, 64), 0.8));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 1.5, 7, 4));
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(QRectF(1.5, 5.5, 13, 5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 10.5, 7, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 128, 0));
    p.drawEllipse(QRectF(11.5, 6.5, 1.5, 1.5));
}

// The desktop theme's icon of `name` when it has one, else the drawing.
QIcon themed(const char* name, drawing draw) {
    return QIcon::fromTheme(QLatin1String(name), QIcon(new drawn_icon(draw)));
}

} // namespace

QIcon command_image(int id) {
    switch (id) {
    case ID_FILE_OPEN:
        return themed("document-send", draw_upload);
    case ID_FILE_NEW:
        return themed("document-save", draw_download);
    case ID_FILE_PRINT:
        return themed("document-print", draw_print);
    default:
        return QIcon();
    }
}

QIcon program_icon() {
    // A filing with an arrow leaving it, drawn at the sizes window frames ask for.
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        QPixmap image(size, size);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        p.setPen(QPen(QColor(40, 60, 90), 0.8));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(2.5, 4.5, 9, 11));
        p.drawLine(QPointF(4.5, 8.5), QPointF(9.5, 8.5));
        p.drawLine(QPointF(4.5, 10.5), QPointF(9.5, 10.5));
        p.drawLine(QPointF(4.5, 12.5), QPointF(8.5, 12.5));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 120, 60));
        p.drawPolygon(
            QPolygonF({QPointF(12, 0), QPointF(16, 4.5), QPointF(13.5, 4.5), QPointF(13.5, 8),
                       QPointF(10.5, 8), QPointF(10.5, 4.5), QPointF(8, 4.5)}));
        icon.addPixmap(image);
    }
    // The installed scalable icon where the desktop's theme finds it.
    return QIcon::fromTheme(QStringLiteral("MVload"), icon);
}
