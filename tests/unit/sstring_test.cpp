// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "sstring.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

TEST(sstring, empty_values_share_one_text_and_append_stays_empty) {
    sstring a, b(""), c(nullptr);
    // Compares the addresses, not the characters: a default, an empty and a null start must all
    // point to the same text.
    EXPECT_EQ(a.c_str(), b.c_str());
    EXPECT_EQ(a.c_str(), c.c_str());
    a += "";
    EXPECT_STREQ(a.c_str(), "");
    EXPECT_TRUE(a.empty());
}

TEST(sstring, concatenation_leaves_both_operands_unchanged) {
    const sstring dialing("Dialing ");
    const sstring command("ATDT5551234");
    // The sum has to be built in a buffer of its own; appending to the left operand's buffer would
    // show in the checks of dialing.
    const sstring joined = dialing + command;
    EXPECT_STREQ(joined.c_str(), "Dialing ATDT5551234");
    EXPECT_STREQ(dialing.c_str(), "Dialing ");
    EXPECT_STREQ(command.c_str(), "ATDT5551234");
}

TEST(sstring, assignment_from_inside_its_own_buffer_keeps_that_text) {
    sstring s("Connecting to host");
    // "Connecting to " is 14 characters long, so the pointer stands on "host". The assignment has
    // to copy the tail before it gives up or overwrites the old buffer.
    s = s.c_str() + 14; // the tail of the text being replaced
    EXPECT_STREQ(s.c_str(), "host");
    s = s.c_str(); // the pointer already held
    EXPECT_STREQ(s.c_str(), "host");
    s = "";
    EXPECT_TRUE(s.empty());
}

TEST(sstring, copies_are_independent_and_release_returns_to_empty) {
    sstring a("one");
    sstring b(a);
    // The append must not reach the text of a, from which b was copied.
    b += " two";
    EXPECT_STREQ(a.c_str(), "one");
    EXPECT_STREQ(b.c_str(), "one two");
    b.release();
    EXPECT_STREQ(b.c_str(), "");
    // The standard promises no particular content for a moved-from std::string; sstring is held to
    // the stricter rule that it is empty.
    sstring moved(std::move(a));
    EXPECT_STREQ(moved.c_str(), "one");
    EXPECT_STREQ(a.c_str(), ""); // NOLINT: a moved-from sstring is the empty value
}

struct field_case {
    const char* message;
    const char* written;
};

class write_field_test : public ::testing::TestWithParam<field_case> {};

TEST_P(write_field_test, writes_one_sanitized_field) {
    std::ostringstream out;
    write_field(out, sstring(GetParam().message));
    EXPECT_EQ(out.str(), GetParam().written);
}

// Tabs, line ends, vertical tabs and form feeds become one blank each, so "\r\n" gives two. A
// comma puts the field in double quotes, and double quotes within the text become single ones, so
// they cannot end the field early.
INSTANTIATE_TEST_SUITE_P(cases, write_field_test,
                         ::testing::Values(field_case{"    Server response : REJECTED, \"late\"",
                                                      "\"    Server response : REJECTED, 'late'\""},
                                           field_case{"a\tb", "a b"},
                                           field_case{"line\r\nend\v\f", "line  end  "},
                                           field_case{"plain", "plain"}, field_case{"", ""},
                                           field_case{",", "\",\""}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(sstring, write_field_does_not_change_the_original) {
    // Holds a tab, which write_field replaces in its output, so a replacement made in place would
    // show in the last check.
    const sstring message("a\t\"b\"");
    std::ostringstream out;
    write_field(out, message);
    EXPECT_STREQ(message.c_str(), "a\t\"b\"");
}

} // namespace
