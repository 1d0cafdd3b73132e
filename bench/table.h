// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The benchmarks' table form, which bench/run gathers into one table: with
// --table a benchmark prints one line per case on standard output,
//   case<TAB>ours<TAB>baseline<TAB>unit<TAB>ratio<TAB>peak_MB
// (ratio = ours / baseline; peak_MB the project side's peak resident memory,
// or "-"), and everything else it prints goes to standard error.
#pragma once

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
             double peak_mb = -1) const {
        if (out_ == nullptr) return;
        char peak[32] = "-";
        if (peak_mb >= 0) std::snprintf(peak, sizeof peak, "%.1f", peak_mb);
        std::fprintf(out_, "%s\t%.4g\t%.4g\t%s\t%.2f\t%s\n", name.c_str(), ours, baseline, unit,
                     baseline > 0 ? ours / baseline : 0.0, peak);
        std::fflush(out_);
    }

  private:
    std::FILE* out_ = nullptr;
};

} // namespace kestrane::bench
