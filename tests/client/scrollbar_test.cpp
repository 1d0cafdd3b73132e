// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "scrollbar.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A window of `client` pixels over content of `content` cells of `cell` pixels,
// recording what it is asked to scroll and show.
class fake_view : public view_scrollable {
  public:
    cells content;
    cells cell{8, 13};
    cells client{80, 130}; // 10 columns, 10 rows
    std::vector<cells> scrolled;
    // Indexed by the `vertical` flag of show_bar: 0 holds the last state of the horizontal bar, 1
    // that of the vertical one.
    bar_state shown[2];

    cells extent() const override { return content; }
    cells cell_size() const override { return cell; }

  protected:
    cells client_pixels() const override { return client; }
    void scroll_pixels(int32_t dx, int32_t dy) override { scrolled.push_back({dx, dy}); }
    void show_bar(bool vertical, const bar_state& state) override { shown[vertical] = state; }
};

struct request_case {
    const char* name;
    int32_t rows;        // content rows
    int32_t window_rows; // rows the window shows
    int32_t start;       // vbar.pos before the request
    int32_t code;
    int32_t thumb;
    int32_t expected;
};

class vertical_request : public ::testing::TestWithParam<request_case> {};

// Sets the position directly, sends one request and checks both results: the new position and the
// pixels the view was asked to move.
TEST_P(vertical_request, moves_to_the_clamped_target) {
    const request_case& c = GetParam();
    fake_view view;
    view.content = {1, c.rows};
    // Ten rows give 135 pixels, and 135 / 13 is still 10 whole rows. Counting the part row would
    // make the last position 14 instead of 15 for 25 lines.
    view.client = {80, c.window_rows * 13 + 5}; // a part row does not count
    view.vbar.pos = c.start;
    view.vbar.scroll(c.code, c.thumb);
    EXPECT_EQ(view.vbar.pos, c.expected);
    // The pixels move by the change of position, content down for a step back.
    const int32_t moved = (c.start - c.expected) * 13;
    // A request that ends where it began must not call scroll_pixels at all, not even with {0, 0}.
    // A page down from the top moves 9 rows, so it records (0 - 9) * 13 = -117.
    if (moved == 0)
        EXPECT_TRUE(view.scrolled.empty());
    else
        EXPECT_EQ(view.scrolled, (std::vector<cells>{{0, moved}}));
    EXPECT_EQ(view.hbar.pos, 0);
}

// M is the last position, rows minus page but not below 0; S is the page step, one row less than
// the page but at least 1. So a page down from 9 aims at 18 and stops at 15, and a page up from 6
// aims at -3 and stops at 0.
INSTANTIATE_TEST_SUITE_P(
    cases, vertical_request,
    ::testing::Values(
        // 25 lines in a window of 10 rows: M = 15, S = 9.
        request_case{"page_down_from_top", 25, 10, 0, SB_PAGEDOWN, 0, 9},
        request_case{"page_down_clamps", 25, 10, 9, SB_PAGEDOWN, 0, 15},
        request_case{"page_up_from_bottom", 25, 10, 15, SB_PAGEUP, 0, 6},
        request_case{"page_up_clamps", 25, 10, 6, SB_PAGEUP, 0, 0},
        request_case{"line_down", 25, 10, 0, SB_LINEDOWN, 0, 1},
        request_case{"line_up_at_top", 25, 10, 0, SB_LINEUP, 0, 0},
        request_case{"line_down_at_bottom", 25, 10, 15, SB_LINEDOWN, 0, 15},
        request_case{"top", 25, 10, 7, SB_TOP, 0, 0},
        request_case{"bottom", 25, 10, 0, SB_BOTTOM, 0, 15},
        request_case{"thumb_track", 25, 10, 0, SB_THUMBTRACK, 12, 12},
        request_case{"thumb_track_clamps_high", 25, 10, 0, SB_THUMBTRACK, 20, 15},
        request_case{"thumb_track_clamps_low", 25, 10, 4, SB_THUMBTRACK, -3, 0},
        // The widget's thumb carries 32 bits: a long transcript takes it as it is.
        request_case{"thumb_track_long_content", 40000, 10, 0, SB_THUMBTRACK, 20000, 20000},
        request_case{"thumb_track_long_content_clamps", 40000, 10, 0, SB_THUMBTRACK, 39999, 39990},
        request_case{"thumb_position_changes_nothing", 25, 10, 3, SB_THUMBPOSITION, 12, 3},
        request_case{"end_scroll_changes_nothing", 25, 10, 3, SB_ENDSCROLL, 12, 3},
        request_case{"unknown_code_changes_nothing", 25, 10, 3, 99, 12, 3},
        // One row: P = 1 but S is still 1.
        request_case{"one_row_page_down", 25, 1, 0, SB_PAGEDOWN, 0, 1},
        request_case{"one_row_page_up", 25, 1, 5, SB_PAGEUP, 0, 4},
        // Content that fits: M = 0.
        request_case{"fits_bottom", 5, 10, 0, SB_BOTTOM, 0, 0},
        request_case{"fits_page_down", 5, 10, 0, SB_PAGEDOWN, 0, 0},
        request_case{"fits_thumb", 5, 10, 0, SB_THUMBTRACK, 3, 0},
        request_case{"no_content", 0, 10, 0, SB_LINEDOWN, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The last column position is 301 - 10 = 291. With 8-pixel cells the three moves are (0 - 9) * 8 =
// -72, (9 - 291) * 8 = -2256 and (291 - 290) * 8 = 8, recorded in the order of the requests.
TEST(scrollbar, horizontal_requests_use_columns_and_scroll_sideways) {
    fake_view view;
    view.content = {301, 3}; // 300-byte line plus the margin column; 10 columns show
    view.hbar.scroll(SB_PAGERIGHT, 0);
    EXPECT_EQ(view.hbar.pos, 9);
    view.hbar.scroll(SB_RIGHT, 0);
    EXPECT_EQ(view.hbar.pos, 291);
    view.hbar.scroll(SB_LINELEFT, 0);
    EXPECT_EQ(view.hbar.pos, 290);
    EXPECT_EQ(view.scrolled, (std::vector<cells>{{-72, 0}, {-2256, 0}, {8, 0}}));
    EXPECT_EQ(view.vbar.pos, 0);
}

// A cell size of zero must not be divided by: the page counts as 0 cells, yet the step stays 1 so
// that paging still advances. The position moves to 1, but one cell of 0 pixels leaves nothing to
// scroll.
TEST(scrollbar, an_unmeasured_cell_pages_by_one_and_scrolls_no_pixels) {
    fake_view view;
    view.content = {1, 25};
    view.cell = {0, 0};
    EXPECT_EQ(view.page_cells(), (cells{0, 0}));
    EXPECT_EQ(view.page_step(), (cells{1, 1}));
    view.vbar.scroll(SB_PAGEDOWN, 0);
    EXPECT_EQ(view.vbar.pos, 1);
    EXPECT_TRUE(view.scrolled.empty());
}

// With a null owner there is no extent to clamp to and no view to scroll, so each call must return
// without touching the position; even a thumb value of 7 is not taken over.
TEST(scrollbar, without_owner_ignores_everything) {
    scrollbar bar(1, nullptr);
    bar.scroll(SB_BOTTOM, 0);
    bar.scroll(SB_THUMBTRACK, 7);
    bar.update();
    EXPECT_EQ(bar.pos, 0);
}

// `expected` lists the lowest position, the highest, the page and the current position. The
// highest is the index of the last row, so 25 rows give 24 and no rows give -1.
struct update_case {
    const char* name;
    int32_t rows;
    int32_t window_rows;
    int32_t pos;
    bar_state expected;
    bool enabled;
};

class bar_update : public ::testing::TestWithParam<update_case> {};

TEST_P(bar_update, shows_range_page_and_clamped_position) {
    const update_case& c = GetParam();
    fake_view view;
    view.content = {1, c.rows};
    view.client = {80, c.window_rows * 13};
    // Assigned without going through scroll(), so it may lie past the end, as it does when the
    // window has grown since the last request.
    view.vbar.pos = c.pos;
    view.vbar.update();
    EXPECT_EQ(view.shown[1], c.expected);
    EXPECT_EQ(view.shown[1].enabled(), c.enabled);
    // The clamped value must be written back to the bar as well as shown; otherwise the next
    // request would start from the stale position.
    EXPECT_EQ(view.vbar.pos, c.expected.pos);
}

// A bar is enabled when its range holds more rows than the page: 25 against 10 is, 10 against 10
// is not. Position 20 comes back as 25 - 10 = 15, and with 30 rows showing, 15 comes back as 0.
INSTANTIATE_TEST_SUITE_P(
    cases, bar_update,
    ::testing::Values(update_case{"scrolling", 25, 10, 12, {0, 24, 10, 12}, true},
                      update_case{
                          "beyond_the_end_after_a_resize", 25, 10, 20, {0, 24, 10, 15}, true},
                      // A window grown past the content: back to the top.
                      update_case{"enlarged_window", 25, 30, 15, {0, 24, 30, 0}, false},
                      update_case{"fits", 5, 10, 0, {0, 4, 10, 0}, false},
                      update_case{"exactly_fits", 10, 10, 0, {0, 9, 10, 0}, false},
                      update_case{"no_content", 0, 10, 0, {0, -1, 10, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both divisions round down: 87 / 8 is 10 and 129 / 13 is 9, though the tenth row lacks a single
// pixel. Each step is one cell less than its page, so one cell stays in sight after paging.
TEST(scrollbar, page_cells_count_whole_cells_only) {
    fake_view view;
    view.client = {87, 129}; // 10.9 columns, 9.9 rows
    EXPECT_EQ(view.page_cells(), (cells{10, 9}));
    EXPECT_EQ(view.page_step(), (cells{9, 8}));
}

} // namespace
