// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The request as it goes onto the line: cut into pieces, each normalised,
// then the end marker; the same whether the encryption hands the text over
// whole or a byte at a time.
#include "base/exceptions.h"
#include "connections/connection.h"
#include "engine/request_lines.h"
#include "engine/upload_exchange.h"
#include "library_fixture.h"

#include <string>

namespace {

using namespace kestrane;
using kestrane::test::captured;

// Keeps every send, so that the blocks can be told apart.
class recording_line final : public connection {
  public:
    // Throws instead of inventing an answer, so a sender that waited for a reply would break off
    // its test.
    char readbyte() override { throw kstn_xcpt_conn_closed(); }
    void recvfile(const char*) override {}
    std::size_t recvfile_part(char*, std::size_t) override { return 0; }
    void sendstr(const char* text) override { sends.emplace_back(text); }
    std::string all() const {
        std::string text;
        for (const auto& s : sends) text += s;
        return text;
    }
    std::vector<std::string> sends;
};

struct sender_case {
    const char* name;
    std::string text;
    std::string wire;
    std::size_t truncated; // "(Output line truncated.)" boxes
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it the
// parameter would be shown as raw bytes.
void PrintTo(const sender_case& c, std::ostream* out) {
    *out << c.name;
}

// Longer than one piece and shorter than two: with pieces of 32766 characters it goes out as 32766
// and 7234.
const std::string long_a(40000, 'a');
// Fills one piece exactly, so its line feed is left to end a second, empty piece. That gives the
// extra CR LF on the wire and one truncation box.
const std::string piece(longest_piece, 'p');

const sender_case sender_cases[] = {
    {"crlf_and_lf_lines", "one\r\ntwo\n", "one\r\ntwo\r\n\x1a\n", 0},
    {"last_line_without_feed", "one\nlast", "one\r\nlast\r\n\x1a\n", 0},
    {"nothing", "", "\x1a\n", 0},
    {"empty_lines_stay", "\n\n", "\r\n\r\n\x1a\n", 0},
    {"cut_at_first_cr", "keep\rlost\rtoo\n", "keep\r\n\x1a\n", 0},
    {"long_line_in_two_pieces", long_a + "\n",
     std::string(longest_piece, 'a') + "\r\n" + std::string(40000 - longest_piece, 'a') +
         "\r\n\x1a\n",
     1},
    {"piece_of_the_longest_length", piece + "\n", piece + "\r\n\r\n\x1a\n", 1},
};

class line_sender_test : public kestrane::test::library_test,
                         public ::testing::WithParamInterface<sender_case> {};

TEST_P(line_sender_test, sends_normalised_pieces_then_the_end_marker) {
    const sender_case& c = GetParam();
    for (const bool byte_at_a_time : {false, true}) {
        SCOPED_TRACE(byte_at_a_time ? "a byte at a time" : "whole");
        // The boxes are shared static state; without this the second pass would also count those
        // of the first.
        captured::clear();
        recording_line line;
        line_sender out(line);
        if (byte_at_a_time)
            for (const char ch : c.text) out.write(&ch, 1);
        else
            out.write(c.text.data(), c.text.size());
        // Has to come after the last write: only now is a last line without a feed known to be
        // complete, and the end marker follows it.
        out.finish();
        EXPECT_EQ(line.all(), c.wire);
        EXPECT_EQ(captured::boxes.size(), c.truncated);
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, line_sender_test, ::testing::ValuesIn(sender_cases),
                         [](const auto& info) { return std::string(info.param.name); });

class line_sender_blocks : public kestrane::test::library_test {};

TEST_F(line_sender_blocks, a_long_request_goes_out_in_blocks_not_lines) {
    std::string text, wire;
    for (int i = 0; i < 4000; ++i) {
        // The letter changes from line to line, so lost or swapped text would show. Each line is
        // 76 + 2 = 78 bytes, and 4000 of them make 312,000.
        const std::string armour(76, static_cast<char>('A' + i % 26));
        text += armour + "\r\n";
        wire += armour + "\r\n";
    }
    recording_line line;
    line_sender out(line);
    out.write(text.data(), text.size());
    out.finish();
    EXPECT_EQ(line.all(), wire + "\x1a\n");
    // 312 KB in sends of about 64 KB each.
    EXPECT_GE(line.sends.size(), 4u);
    // 312,000 / 65,536 is about 4.8, so five blocks are the expected size of the answer, with one
    // send either way allowed. A send per line would give 4000.
    EXPECT_LE(line.sends.size(), 6u);
}

} // namespace
