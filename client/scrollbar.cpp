// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "scrollbar.h"

#include <algorithm>

namespace {

int32_t along(const cells& c, int32_t vertical) {
    return vertical ? c.y : c.x;
}

int32_t whole_cells(int32_t pixels, int32_t cell) {
    // A cell size of 0, before the font is measured, gives no cells instead of a division by zero.
    return cell != 0 ? pixels / cell : 0;
}

} // namespace

cells view_scrollable::page_cells() const {
    const cells client = client_pixels();
    const cells cell = cell_size();
    return {whole_cells(client.x, cell.x), whole_cells(client.y, cell.y)};
}

cells view_scrollable::page_step() const {
    const cells page = page_cells();
    return {std::max(page.x - 1, 1), std::max(page.y - 1, 1)};
}

scrollbar::quantities scrollbar::measure() const {
    const int32_t total = along(owner->extent(), vertical);
    const int32_t page = along(owner->page_cells(), vertical);
    // The last position still fills the page: 100 lines with 30 visible give 70. Content that fits
    // gives 0.
    return {total, page, page < total ? total - page : 0, along(owner->page_step(), vertical)};
}

void scrollbar::scroll(int32_t code, int32_t thumb) {
    if (owner == nullptr) return;
    const quantities q = measure();
    const int32_t old = pos;
    // 64 bits so that a step from an extreme position cannot overflow.
    int64_t target;
    switch (code) {
    case SB_LINEUP:
        target = int64_t{old} - 1;
        break;
    case SB_LINEDOWN:
        target = int64_t{old} + 1;
        break;
    case SB_PAGEUP:
        target = int64_t{old} - q.step;
        break;
    case SB_PAGEDOWN:
        target = int64_t{old} + q.step;
        break;
    // The widget's thumb carries the full 32-bit position, so the value is
    // taken as it comes for any length of content.
    case SB_THUMBTRACK:
        target = thumb;
        break;
    case SB_TOP:
        target = 0;
        break;
    case SB_BOTTOM:
        target = q.max_pos;
        break;
    default:
        return; // SB_THUMBPOSITION, SB_ENDSCROLL and unknown codes
    }
    pos = static_cast<int32_t>(std::clamp<int64_t>(target, 0, q.max_pos));

    // Content moves against the position: going from 5 to 8 with 16-pixel cells scrolls by -48.
    const int32_t pixels = (old - pos) * along(owner->cell_size(), vertical);
    if (pixels == 0) return;
    if (vertical)
        owner->scroll_pixels(0, pixels);
    else
        owner->scroll_pixels(pixels, 0);
}

void scrollbar::update() {
    if (owner == nullptr) return;
    const quantities q = measure();
    if (pos > q.max_pos) pos = q.max_pos;
    owner->show_bar(vertical != 0, {0, q.total - 1, q.page, pos});
}
