// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// select_font - the transcript's display font, a fixed-pitch "Courier New" of
// a given point size, selected into a painter for as long as the object lives;
// the painter's previous font comes back on every way out.
#pragma once

#include "scrollbar.h"

#include <QFont>
#include <QFontMetrics>

class QPainter;

// The character height a point size asks for on a screen of `dpi` logical
// pixels per inch: the size in pixels rounded half up, negated (a negative
// height means the glyph height without internal leading): 8 points at 96 is -11.
int32_t font_height(int32_t points, int32_t dpi);

// The display font for a point size at a resolution. Where "Courier New" is not
// installed, the closest fixed-pitch face answers (Liberation Mono has its metrics).
QFont display_font(int32_t points, int32_t dpi);

// One character cell of a font: its average character width, and its height
// plus external leading.
cells char_cell(const QFontMetrics& metrics);

class select_font {
  public:
    // Selects the display font at `points` into `painter`, resolved at the
    // logical resolution of the painter's device.
    select_font(QPainter& painter, int32_t points);
    // Puts the painter's previous font back.
    ~select_font();
    select_font(const select_font&) = delete;
    select_font& operator=(const select_font&) = delete;

    // The cell of the font now selected in the painter.
    cells char_cell() const;

  private:
    QPainter* dc;
    QFont old_font;
};
