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

// With the size known, the line says how far along and how long to go.
TEST(progress_bar, with_a_total_shows_the_share_done_and_the_time_left) {
    captured_stream out;
    progress_bar bar(out.file);
    bar.set_total(4096);
    bar.update(1024);
    EXPECT_EQ(out.text(), "\r\033[K| 1.0 KiB of 4.0 KiB (25 %)  --");
    // Line ends can make the filing a little longer on the line: never past 100 %.
    progress_bar over(out.file);
    over.set_total(100);
    over.update(103);
    EXPECT_NE(out.text().find("103 B of 100 B (100 %)"), std::string::npos) << out.text();
}

TEST(progress_bar, shows_sizes_in_binary_units) {
    EXPECT_EQ(human_bytes(0), "0 B");
    EXPECT_EQ(human_bytes(1023), "1023 B");
    EXPECT_EQ(human_bytes(1536), "1.5 KiB");
    EXPECT_EQ(human_bytes(100.0 * 1024 * 1024), "100.0 MiB");
}

} // namespace
