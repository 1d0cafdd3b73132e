// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The one-line progress display on a terminal: a spinner, the bytes counted
// so far and the rate, redrawn in place and cleared when a run ends.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace kestrane::cli {

class progress_bar {
  public:
    explicit progress_bar(std::FILE* terminal) : out_(terminal) {}

    // The size the counts run up to, when it is known (0: unknown): the line
    // then shows the share done and the time left.
    void set_total(long bytes) { total_ = bytes; }
    // A count of the running run; the first count of a run starts its clock.
    void update(long bytes);
    // Ends the run: the line is cleared.
    void end();
    // Clears the line, if one is drawn, so that other output starts in column 0.
    void clear();

  private:
    using clock = std::chrono::steady_clock;
    std::FILE* out_;
    bool running_ = false;
    bool drawn_ = false;
    clock::time_point start_{};
    clock::time_point last_draw_{};
    unsigned frame_ = 0;
    long total_ = 0;
};

// A byte count for people: "950 B", "12.3 KiB", "4.0 MiB".
std::string human_bytes(double bytes);

} // namespace kestrane::cli
