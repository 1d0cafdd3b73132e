// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// view_scrollable and scrollbar - whole-cell scrolling of a grid of character
// cells. The window that derives from view_scrollable says how large its
// content is (in cells) and one cell (in pixels), and lends its client size,
// pixel scrolling and scroll-bar widgets; the two scrollbar objects turn
// scroll requests into positions and keep the bars in step. All of it is
// plain arithmetic, so it is tested without a window.
#pragma once

#include <cstdint>

// A pair of columns and rows, or a width and height in pixels.
struct cells {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const cells&) const = default;
};

// Scroll request codes, with the values of the classic scroll messages.
enum scroll_request : int32_t {
    SB_LINEUP = 0,
    SB_LINELEFT = 0,
    SB_LINEDOWN = 1,
    SB_LINERIGHT = 1,
    SB_PAGEUP = 2,
    SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3,
    SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_LEFT = 6,
    SB_BOTTOM = 7,
    SB_RIGHT = 7,
    SB_ENDSCROLL = 8,
};

// What a scroll bar shows: positions min..max (max = total - 1, so -1 for no
// content), `page` of them at once, the first visible at `pos`. A bar whose
// whole range fits in its page is shown disabled, never hidden.
struct bar_state {
    int32_t min = 0;
    int32_t max = 0;
    int32_t page = 0;
    int32_t pos = 0;
    bool enabled() const { return max - min + 1 > page; }
    bool operator==(const bar_state&) const = default;
};

class view_scrollable;

class scrollbar {
  public:
    // `vertical` 0 serves the x components and the horizontal bar, 1 the y
    // components and the vertical bar. The owner is never owned.
    scrollbar(int32_t vertical, view_scrollable* owner) : vertical(vertical), owner(owner) {}
    virtual ~scrollbar() = default;

    // The numbers of one request, recomputed at every call: total T, page P,
    // maximum position M and page step S along this bar's axis.
    struct quantities {
        int32_t total;
        int32_t page;
        int32_t max_pos;
        int32_t step;
    };
    quantities measure() const;

    // Applies one request (a scroll_request code; `thumb` is read only by
    // SB_THUMBTRACK) and scrolls the owner's pixels by the change. Codes
    // without a target, SB_THUMBPOSITION and SB_ENDSCROLL among them, change
    // nothing. The bar itself follows at the next update().
    void scroll(int32_t code, int32_t thumb);

    // Clamps `pos` to the content and window size and pushes range, page and
    // position to the owner's bar of this orientation.
    void update();

    int32_t vertical;
    view_scrollable* owner;
    int32_t pos = 0; // first visible column or row
};

class view_scrollable {
  public:
    view_scrollable() = default;
    virtual ~view_scrollable() = default;
    view_scrollable(const view_scrollable&) = delete;
    view_scrollable& operator=(const view_scrollable&) = delete;

    // Size of the whole content in cells (columns, rows).
    virtual cells extent() const = 0;
    // Size of one cell in pixels; 0 before the font has been measured.
    virtual cells cell_size() const = 0;

    // Whole cells the client area shows; 0 along an axis whose cell size is 0.
    cells page_cells() const;
    // How far a page request moves: one cell less than a page, at least 1.
    cells page_step() const;

    scrollbar hbar{0, this};
    scrollbar vbar{1, this};

  protected:
    friend class scrollbar;
    // What the window lends: its client size in pixels, the scrolling of its
    // client area by (dx, dy) pixels (content moves right or down for positive
    // values), and its bar of one orientation.
    virtual cells client_pixels() const = 0;
    virtual void scroll_pixels(int32_t dx, int32_t dy) = 0;
    virtual void show_bar(bool vertical, const bar_state& state) = 0;
};
