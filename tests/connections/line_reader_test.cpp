// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The line reader shared by every transport, over a scripted byte source.
#include "base/exceptions.h"
#include "connections/connection.h"
#include "library_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kestrane::connection;
using kestrane::test::captured;

// Hands out its bytes one by one and then behaves like a closed line.
class scripted_source final : public connection {
  public:
    explicit scripted_source(std::string bytes) : bytes_(std::move(bytes)) {}
    char readbyte() override {
        // Throwing at the end of the script is what stops a reader that asks for more bytes than
        // the case provides.
        if (position_ == bytes_.size()) throw kestrane::kstn_xcpt_conn_closed();
        return bytes_[position_++];
    }
    void recvfile(const char*) override {}
    std::size_t recvfile_part(char*, std::size_t) override { return 0; }
    void sendstr(const char*) override {}
    std::size_t left() const { return bytes_.size() - position_; }

  private:
    std::string bytes_;
    std::size_t position_ = 0;
};

// One input and what repeated cin() calls must make of it. size is the buffer size with the NUL
// included, so 5 leaves room for four characters; truncations is the number of message boxes
// expected over the whole input.
struct line_case {
    const char* name;
    std::string bytes;
    int size;
    std::vector<std::string> lines;
    int truncations;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const line_case& c, std::ostream* out) {
    *out << c.name;
}

class line_reader : public kestrane::test::library_test,
                    public ::testing::WithParamInterface<line_case> {};

TEST_P(line_reader, yields_the_lines) {
    const line_case& c = GetParam();
    scripted_source source(c.bytes);
    std::vector<char> buffer(c.size + 1, '#'); // one guard byte past the buffer
    // One cin() call per expected line; a reader that splits the input differently gives a wrong
    // text or leaves bytes for the check below.
    for (const std::string& expected : c.lines) {
        source.cin(buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.data()), expected);
    }
    EXPECT_EQ(source.left(), 0u) << "bytes beyond the last line were taken";
    EXPECT_EQ(buffer[c.size], '#') << "written past the buffer";
    ASSERT_EQ(static_cast<int>(captured::boxes.size()), c.truncations);
    for (const auto& box : captured::boxes)
        EXPECT_NE(box.text.find("(Input line truncated.)"), std::string::npos) << box.text;
}

// With size 5, "abcde\nf\n" fills the buffer with abcd and loses e with one box; the next call
// meets the LF at once and yields an empty line, then f follows. "abcd\n" needs no box, because
// the LF arrives when the buffer is just full. With size 1 there is room for the NUL alone, so x
// is lost and the LF gives a second empty line.
INSTANTIATE_TEST_SUITE_P(
    cases, line_reader,
    ::testing::Values(line_case{"crlf", "abc\r\n", kestrane::line_limit, {"abc"}, 0},
                      line_case{"lone_cr_mid_line", "a\rb\n", kestrane::line_limit, {"ab"}, 0},
                      line_case{"lone_lf", "\n", kestrane::line_limit, {""}, 0},
                      line_case{
                          "several_crs", "\r\rab\r\r\ncd\n", kestrane::line_limit, {"ab", "cd"}, 0},
                      // The character that filled the buffer (e) is lost; the rest is a line.
                      line_case{"truncated", "abcdefg\n", 5, {"abcd", "fg"}, 1},
                      line_case{"exactly_size_minus_one", "abcd\n", 5, {"abcd"}, 0},
                      line_case{"cr_in_the_last_place", "abcd\r\n", 5, {"abcd"}, 0},
                      line_case{"filled_just_before_lf", "abcde\nf\n", 5, {"abcd", "", "f"}, 1},
                      line_case{"one_byte_buffer", "x\n", 1, {"", ""}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A TEST_F on this fixture runs without a parameter, so GetParam() must not be called here.
TEST_F(line_reader, a_line_cut_by_a_closed_line_is_discarded) {
    scripted_source source("partial");
    char buffer[64];
    EXPECT_THROW(source.cin(buffer, sizeof buffer), kestrane::kstn_xcpt_conn_closed);
}

TEST_F(line_reader, await_response_skips_empty_lines_and_reports_the_answer) {
    // The first two lines, a bare LF and a CRLF, are both empty and get skipped. The leading space
    // of the answer is kept, hence the two spaces after the colon in the message below.
    scripted_source source("\n\r\n ACCEPTED later\nnext\n");
    EXPECT_EQ(source.await_response(), " ACCEPTED later");
    EXPECT_EQ(captured::messages,
              (std::vector<std::string>{"    Waiting for server response...",
                                        "    Server response :  ACCEPTED later"}));
    char buffer[16];
    // Shows that await_response() took one answer line and left the following one unread.
    source.cin(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "next");
}

} // namespace
