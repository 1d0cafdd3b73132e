// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "progress_bar.h"

namespace kestrane::cli {

std::string human_bytes(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) bytes /= 1024.0, ++unit;
    char buffer[32];
    if (unit == 0)
        std::snprintf(buffer, sizeof buffer, "%.0f %s", bytes, units[unit]);
    else
        std::snprintf(buffer, sizeof buffer, "%.1f %s", bytes, units[unit]);
    return buffer;
}

void progress_bar::update(long bytes) {
    const clock::time_point now = clock::now();
    if (!running_) {
        running_ = true;
        start_ = now;
    } else if (now - last_draw_ < std::chrono::milliseconds(100)) {
        return; // a line-by-line count would otherwise redraw thousands of times a second
    }
    last_draw_ = now;
    static const char spinner[] = {'|', '/', '-', '\\'};
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string rate = "--";
    if (seconds >= 0.2) rate = human_bytes(static_cast<double>(bytes) / seconds) + "/s";
    std::fprintf(out_, "\r\033[K%c %s  %s", spinner[frame_++ % 4],
                 human_bytes(static_cast<double>(bytes)).c_str(), rate.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void progress_bar::end() {
    clear();
    running_ = false;
}

void progress_bar::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}

} // namespace kestrane::cli
