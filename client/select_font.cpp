// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "select_font.h"

#include <QPaintDevice>
#include <QPainter>

// Turns a point size into a pixel-sized font and lends it to a painter. The select_font
// constructor saves the painter's font, then sets the display font for the device's vertical
// resolution, or 96 without a device. The destructor puts the saved font back through the stored
// pointer, so the painter must outlive the object.
int32_t font_height(int32_t points, int32_t dpi) {
    return -((points * dpi + 36) / 72);
}

QFont display_font(int32_t points, int32_t dpi) {
    QFont font(QStringLiteral("Courier New"));
    // font_height is negative and setPixelSize needs a positive size: 10 points at 96 give 996 /
    // 72 = 13.
    font.setPixelSize(-font_height(points, dpi));
    font.setFixedPitch(true);
    font.setStyleHint(QFont::TypeWriter,
                      QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferQuality));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

cells char_cell(const QFontMetrics& metrics) {
    return {metrics.averageCharWidth(), metrics.ascent() + metrics.descent() + metrics.leading()};
}

select_font::select_font(QPainter& painter, int32_t points)
    : dc(&painter), old_font(painter.font()) {
    const QPaintDevice* device = painter.device();
    const int32_t dpi = device != nullptr ? device->logicalDpiY() : 96;
    painter.setFont(display_font(points, dpi));
}

select_font::~select_font() {
    dc->setFont(old_font);
}

cells select_font::char_cell() const {
    return ::char_cell(dc->fontMetrics());
}
