// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// client_bench - the transcript view's costs: painting must cost the same
// however long the transcript (only visible lines are visited), while
// appending one line costs in proportion to the lines already held (the
// line array grows by exact copies). Prints the figures and their ratios to a
// short transcript measured in the same run.
//
// Run headless: QT_QPA_PLATFORM=offscreen build/bin/client_bench [--table]
// (like every host of the library, it writes <program>.INI in $XDG_CONFIG_HOME).
#include "frame_main.h"
#include "frame_view.h"
#include "table.h"
#include "viewscrl_base.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

// Fills the view with n lines directly: appending them one by one would
// itself take time quadratic in n.
void fill(viewscrl_base* view, int32_t n) {
    view->lines.resize(0, false);
    view->lines.resize(n, false);
    for (int32_t i = 0; i < n; ++i)
        view->lines.at(i) = ("    line " + std::to_string(i) + " of the transcript").c_str();
    view->max_len = 40;
    view->vbar.scroll(SB_BOTTOM, 0);
}

// Microseconds per whole-view paint, over `rounds` paints.
double paint_us(viewscrl_base* view, int rounds) {
    const auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) view->viewport()->repaint();
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / rounds;
}

// Microseconds per appended line at a transcript of n lines, over `rounds` appends.
double append_us(viewscrl_base* view, int32_t n, int rounds) {
    fill(view, n);
    dynarray<sstring> one(1);
    one.at(0) = "    Sending the filing";
    const auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) view->append_lines(one);
    return std::chrono::duration<double, std::micro>(clock_type::now() - start).count() / rounds;
}

} // namespace

int main(int argc, char** argv) {
    const kestrane::bench::table_output table(argc, argv);
    QApplication app(argc, argv);
    frame_main frame;
    frame.resize(900, 600);
    frame.show();
    viewscrl_base* view = frame.new_filing()->view();
    QApplication::processEvents();

    std::printf("paint of the whole view, by transcript length\n");
    fill(view, 100);
    paint_us(view, 50); // warm the font and glyph caches
    const double base_paint = paint_us(view, 400);
    std::printf("  %8d lines: %9.1f us  (baseline)\n", 100, base_paint);
    for (const int32_t n : {10000, 1000000}) {
        fill(view, n);
        const double us = paint_us(view, 400);
        std::printf("  %8d lines: %9.1f us  ratio %.2f\n", n, us, us / base_paint);
        table.row("transcript paint at " + std::to_string(n) + " lines (vs 100)", us, base_paint,
                  "us");
    }

    std::printf("append of one line, by lines already held (grows linearly by design)\n");
    const double base_append = append_us(view, 1000, 200);
    std::printf("  %8d lines: %9.1f us  (baseline)\n", 1000, base_append);
    for (const int32_t n : {10000, 100000}) {
        const double us = append_us(view, n, 50);
        std::printf("  %8d lines: %9.1f us  ratio %.2f\n", n, us, us / base_append);
        table.row("transcript append at " + std::to_string(n) + " lines (vs 1000)", us, base_append,
                  "us");
    }
    return 0;
}
