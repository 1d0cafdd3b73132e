// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The benchmarks' table form, which bench/run gathers into one table: with
// --table a benchmark prints one line per case on standard output,
//   case<TAB>ours<TAB>baseline<TAB>unit<TAB>ratio<TAB>peak_MB<TAB>goal<TAB>
//   ours_range<TAB>baseline_range
// (ours and baseline are medians when the case was sampled; ratio = ours /
// baseline; peak_MB the project side's peak resident memory, or "-"; goal
// "ratio <= 1.0", "figure >= 100" or "-"; each range "low-high (n)" of the
// samples, or "-"), and everything else it prints goes to standard error.
#pragma once

#include "baseline.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace kestrane::bench {

class table_output {
  public:
    // Takes --table out of the arguments, so that the rest read as before.
    // When it was there, standard output is moved to standard error from here
    // on and the table lines go to the original standard output.
    table_output(int& argc, char** argv) {
        int kept = 1;
        bool found = false;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--table") == 0)
                found = true;
            else
                argv[kept++] = argv[i];
        }
        argc = kept;
        argv[argc] = nullptr;
        if (!found) return;
        std::fflush(stdout);
        const int table_fd = ::dup(STDOUT_FILENO);
        if (table_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return;
        out_ = ::fdopen(table_fd, "w");
    }
    ~table_output() {
        if (out_ != nullptr) std::fclose(out_);
    }
    table_output(const table_output&) = delete;
    table_output& operator=(const table_output&) = delete;

    bool on() const { return out_ != nullptr; }

    // One case; `peak_mb` below zero prints "-". Nothing without --table.
    void row(const std::string& name, double ours, double baseline, const char* unit,
             double peak_mb = -1, const char* goal = "-") const {
        print(name, ours, baseline, unit, peak_mb, goal, "-", "-");
    }

    // One sampled case: the medians, with the range of each side's samples.
    void row(const std::string& name, const samples& ours, const samples& baseline,
             const char* unit, const char* goal, double peak_mb = -1) const {
        print(name, ours.median(), baseline.median(), unit, peak_mb, goal, range(ours),
              range(baseline));
    }

    static std::string range(const samples& s) {
        char text[96];
        std::snprintf(text, sizeof text, "%.4g-%.4g (%zu)", s.low(), s.high(), s.values.size());
        return text;
    }

  private:
    void print(const std::string& name, double ours, double baseline, const char* unit,
               double peak_mb, const char* goal, const std::string& ours_range,
               const std::string& base_range) const {
        if (out_ == nullptr) return;
        char peak[32] = "-";
        if (peak_mb >= 0) std::snprintf(peak, sizeof peak, "%.1f", peak_mb);
        char base[32] = "-", ratio[32] = "-";
        if (baseline > 0) {
            std::snprintf(base, sizeof base, "%.4g", baseline);
            std::snprintf(ratio, sizeof ratio, "%.2f", ours / baseline);
        }
        std::fprintf(out_, "%s\t%.4g\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), ours, base, unit,
                     ratio, peak, goal, ours_range.c_str(), base_range.c_str());
        std::fflush(out_);
    }

    std::FILE* out_ = nullptr;
};

} // namespace kestrane::bench
