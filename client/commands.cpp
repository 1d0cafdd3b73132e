// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "command_ids.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>
#include <QPolygonF>

const char* command_prompt(int id) {
    switch (id) {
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
        return "Open Help file";
    case ID_VIEW_TOOLBAR:
        return "Show or hide the toolbar\nToggle ToolBar";
    case ID_VIEW_STATUS_BAR:
        return "Show or hide the status bar\nToggle StatusBar";
    default:
        if (id >= ID_FILE_MRU_FILE1 && id <= ID_FILE_MRU_FILE1 + 15) return "Open this document";
        return "";
    }
}

namespace {

// A sheet of paper with an arrow in `colour` above it, drawn by `arrow`.
QPixmap sheet_with_arrow(const QColor& colour, const QPolygon& arrow) {
    QPixmap image(16, 15);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(Qt::white);
    p.drawRect(3, 6, 9, 8);
    p.drawLine(5, 9, 10, 9);
    p.drawLine(5, 11, 10, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(arrow);
    return image;
}

// The arrow leaves the sheet upwards.
QPixmap upload_image() {
    return sheet_with_arrow(QColor(0, 110, 0),
                            QPolygon({QPoint(11, 0), QPoint(15, 4), QPoint(13, 4), QPoint(13, 8),
                                      QPoint(9, 8), QPoint(9, 4), QPoint(7, 4)}));
}

// The arrow comes down onto the sheet.
QPixmap download_image() {
    return sheet_with_arrow(QColor(0, 70, 150),
                            QPolygon({QPoint(11, 8), QPoint(15, 4), QPoint(13, 4), QPoint(13, 0),
                                      QPoint(9, 0), QPoint(9, 4), QPoint(7, 4)}));
}

// A printer: paper in, body, paper out.
QPixmap print_image() {
    QPixmap image(16, 15);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(Qt::white);
    p.drawRect(4, 1, 7, 4);
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(1, 5, 13, 5);
    p.setBrush(Qt::white);
    p.drawRect(4, 10, 7, 4);
    p.setPen(QColor(0, 128, 0));
    p.drawPoint(12, 7);
    return image;
}

} // namespace

QIcon command_image(int id) {
    switch (id) {
    case ID_FILE_OPEN:
        return QIcon(upload_image());
    case ID_FILE_NEW:
        return QIcon(download_image());
    case ID_FILE_PRINT:
        return QIcon(print_image());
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
    return icon;
}
