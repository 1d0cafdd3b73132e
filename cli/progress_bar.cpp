// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "progress_bar.h"

namespace kestrane::cli {

// Draws a transfer's progress on one terminal line and words byte counts for people. update()
// starts the clock at a run's first count, then redraws at most every 100 ms; clear() wipes the
// line for other output, and end() also makes the next count start a new run.
std::string human_bytes(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) bytes /= 1024.0, ++unit;
    char buffer[32];
    // Whole bytes get no decimal: 950 gives "950 B", 1536 gives "1.5 KiB".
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
    // The average since the first count. Under 0.2 s it would be erratic, so 0 stands for unknown
    // and shows as "--".
    const double per_second = seconds >= 0.2 ? static_cast<double>(bytes) / seconds : 0.0;
    std::string line = human_bytes(static_cast<double>(bytes));
    if (total_ > 0) {
        // Line ends may make the filing a little longer on the line than on disk.
        const long done = bytes < total_ ? bytes : total_;
        line += " of " + human_bytes(static_cast<double>(total_)) + " (" +
                std::to_string(done * 100 / total_) + " %)";
    }
    line += "  " + (per_second > 0 ? human_bytes(per_second) + "/s" : std::string("--"));
    if (total_ > 0 && per_second > 0 && bytes < total_) {
        // Adding 0.5 rounds to the nearest second: 3000 bytes left at 40 per second are 75 s,
        // shown as "1:15 left".
        const long left = static_cast<long>(static_cast<double>(total_ - bytes) / per_second + 0.5);
        char when[32];
        std::snprintf(when, sizeof when, "  %ld:%02ld left", left / 60, left % 60);
        line += when;
    }
    std::fprintf(out_, "\r\033[K%c %s", spinner[frame_++ % 4], line.c_str());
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
