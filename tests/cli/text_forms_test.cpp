// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The --json summary must stay valid JSON whatever bytes the verdict holds, and
// a message box must stay one clear line on standard error.
#include "text_forms.h"

#include <gtest/gtest.h>

namespace {

using kestrane::cli::json_string;
using kestrane::cli::one_line;
using kestrane::cli::printable;

TEST(json_string, escapes_what_json_forbids_and_keeps_valid_utf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"ACCEPTED", "\"ACCEPTED\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"a\tb\r\nc", "\"a\\tb\\r\\nc\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1a\x7f", "\"\\u001a\\u007f\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84\""},
        // Latin-1 bytes and broken sequences are taken one byte at a time.
        {"caf\xe9", "\"caf\\u00e9\""},
        {"\xc3", "\"\\u00c3\""},
        {"\xc0\xaf", "\"\\u00c0\\u00af\""},            // overlong '/'
        {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""}, // a lone surrogate
        {"\xe2\x82", "\"\\u00e2\\u0082\""},            // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
}

TEST(printable, takes_the_control_characters_out_of_a_line_for_the_terminal) {
    EXPECT_EQ(printable("    Server response : \x1b]0;owned\x07"
                        "ACCEPTED\r"),
              "    Server response : ?]0;owned?ACCEPTED?");
    EXPECT_EQ(printable("tab\tstays, caf\xc3\xa9 too\x7f"), "tab\tstays, caf\xc3\xa9 too?");
}

TEST(one_line, joins_the_lines_of_a_box) {
    // A system error box is the platform text with its line end, then the caller's text.
    EXPECT_EQ(one_line("Connection refused\r\nCannot connect to 127.0.0.1"),
              "Connection refused: Cannot connect to 127.0.0.1");
    EXPECT_EQ(one_line("Host not found\r\n"), "Host not found");
    EXPECT_EQ(one_line("\r\nfirst\n\nsecond"), "first: second");
    EXPECT_EQ(one_line(""), "");
}

} // namespace
