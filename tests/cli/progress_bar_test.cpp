// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The progress line: redrawn in place, never more often than people can read
// it, and gone when the run ends so the transcript starts in column 0.
#include "progress_bar.h"

#include <gtest/gtest.h>

namespace {

using kestrane::cli::human_bytes;
using kestrane::cli::progress_bar;

struct captured_stream {
    captured_stream() : file(::open_memstream(&data, &size)) {}
    ~captured_stream() {
        std::fclose(file);
        std::free(data);
    }
    std::string text() {
        std::fflush(file);
        return std::string(data, size);
    }
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file;
};

TEST(progress_bar, draws_one_line_in_place_and_clears_it_at_the_end) {
    captured_stream out;
    progress_bar bar(out.file);
    bar.update(512);
    EXPECT_EQ(out.text(), "\r\033[K| 512 B  --");
    // Counts that follow at once are not drawn: one per line of a large file would flood the
    // terminal.
    for (long n = 1000; n < 100000; n += 1000) bar.update(n);
    EXPECT_EQ(out.text(), "\r\033[K| 512 B  --");
    bar.end();
    EXPECT_EQ(out.text(), "\r\033[K| 512 B  --\r\033[K");
    bar.end(); // nothing drawn, nothing to clear
    EXPECT_EQ(out.text(), "\r\033[K| 512 B  --\r\033[K");
}

TEST(progress_bar, shows_sizes_in_binary_units) {
    EXPECT_EQ(human_bytes(0), "0 B");
    EXPECT_EQ(human_bytes(1023), "1023 B");
    EXPECT_EQ(human_bytes(1536), "1.5 KiB");
    EXPECT_EQ(human_bytes(100.0 * 1024 * 1024), "100.0 MiB");
}

} // namespace
