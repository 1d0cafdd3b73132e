// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Splicing a stream into a file, and the way back to ordinary writes when
// the file refuses a splice.
#include "platform/sockets.h"
#include "sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using kestrane::platform::stream_to_file;

class stream_to_file_test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
        for (int i = 0; i < 3000; ++i) bytes_ += static_cast<char>(i % 251);
        ASSERT_EQ(::write(ends_[1], bytes_.data(), bytes_.size()),
                  static_cast<ssize_t>(bytes_.size()));
        ::shutdown(ends_[1], SHUT_WR);
    }
    void TearDown() override {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    int open_file(int extra_flags) {
        return ::open((sb_.root() / "file").c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extra_flags, 0600);
    }

    kestrane::test::sandbox sb_;
    int ends_[2] = {-1, -1};
    std::string bytes_;
    std::vector<char> spill_ = std::vector<char>(1 << 20);
};

TEST_F(stream_to_file_test, bytes_reach_the_file_and_the_end_shows_as_zero) {
    const int file = open_file(0);
    stream_to_file mover;
    std::size_t spilled = 1;
    long moved = 0, count;
    while ((count = mover.move(ends_[0], file, spill_.size(), spill_.data(), spilled)) > 0) {
        EXPECT_EQ(spilled, 0u);
        moved += count;
    }
    ::close(file);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(moved, 3000);
    EXPECT_EQ(kestrane::test::read_file(sb_.root() / "file"), bytes_);
}

// A file in append mode cannot take a splice: the bytes come back to the
// caller, and later calls receive the ordinary way.
TEST_F(stream_to_file_test, a_refused_splice_hands_the_bytes_back) {
    const int file = open_file(O_APPEND);
    stream_to_file mover;
    std::string handed_back;
    std::size_t spilled = 0;
    long count;
    while ((count = mover.move(ends_[0], file, 1000, spill_.data(), spilled)) > 0) {
        EXPECT_EQ(spilled, static_cast<std::size_t>(count));
        handed_back.append(spill_.data(), spilled);
    }
    ::close(file);
    EXPECT_FALSE(mover.usable());
    EXPECT_EQ(handed_back, bytes_);
    EXPECT_EQ(kestrane::test::read_file(sb_.root() / "file"), "");
}

} // namespace
