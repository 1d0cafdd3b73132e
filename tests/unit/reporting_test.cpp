// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "base/reporting.h"
#include "library_fixture.h"
#include "platform/last_error.h"

#include <cerrno>
#include <cstring>

namespace {

using namespace kestrane;
using kestrane::test::captured;
using kestrane::test::library_test;
using kestrane::test::read_file;

// Runs messages, progress counts and system errors through the reporting functions and checks what
// reaches the host. The functions take their hooks and the feedback file's name from the library's
// global settings, and the captured lists keep what was delivered, in order. The error tests put a
// code in the platform's last-error slot first, because the function that shows it reads it from
// there.
class reporting_test : public library_test {};

// Each level adds four spaces. A null message is replaced by a fixed text that is indented like
// the others.
TEST_F(reporting_test, messages_are_indented_by_level) {
    report_message("Uploading", 1);
    report_message("Uploading", 2);
    report_message("Top", 0);
    report_message(nullptr, 1);
    EXPECT_EQ(captured::messages, (std::vector<std::string>{"    Uploading", "        Uploading",
                                                            "Top", "    <Unspecified message>"}));
}

TEST_F(reporting_test, the_feedback_file_gets_one_field_per_message_and_is_appended_to) {
    const auto feedback = sb().write("feedback.csv", "earlier line\n");
    initialize_parameter(FEEDBACKFILE, feedback.c_str());
    report_message("Server response : REJECTED, \"late\"", 1);
    report_message("tab\there", 2);
    // The comma makes the first message a quoted field, and its own double quotes become single
    // ones so that they cannot end the field early. The tab of the second becomes a space, and no
    // quotes are needed.
    EXPECT_EQ(read_file(feedback), "earlier line\n"
                                   "\"    Server response : REJECTED, 'late'\"\n"
                                   "        tab here\n");
    // The host still sees the message as it was.
    EXPECT_EQ(captured::messages.back(), "        tab\there");
    EXPECT_TRUE(captured::boxes.empty());
}

TEST_F(reporting_test, an_unopenable_feedback_file_costs_one_box_per_message) {
    const std::string missing = (sb().root() / "no/such/folder/f.csv").string();
    initialize_parameter(FEEDBACKFILE, missing.c_str());
    report_message("Copying", 1);
    report_message("Copying", 1);
    ASSERT_EQ(captured::boxes.size(), 2u);
    // The parts are the path, " : " and the message already indented, hence five spaces after the
    // colon.
    EXPECT_EQ(captured::boxes[0].text, missing + " :     Copying");
    EXPECT_EQ(captured::boxes[0].caption, "Kestrane");
    EXPECT_EQ(captured::boxes[0].icon, KESTRANE_MB_ICONERROR);
    EXPECT_EQ(captured::boxes[0].buttons, KESTRANE_MB_OK);
    EXPECT_EQ(captured::boxes[0].owner, nullptr);
    // The failing file does not keep either message from the host.
    EXPECT_EQ(captured::messages.size(), 2u);
}

TEST_F(reporting_test, progress_counts_pass_as_text_and_negative_ends_a_run) {
    report_progress(0);
    report_progress(123456);
    report_progress(-1);
    EXPECT_EQ(captured::progress, (std::vector<std::string>{"0", "123456", "<end>"}));
    // Hooks are optional: with each one cleared, the call has to return without using the null
    // pointer.
    INI.progress_callback = nullptr;
    report_progress(5); // no hook: nothing happens
    INI.message_callback = nullptr;
    report_message("nobody listens", 1);
}

struct error_case {
    int code;
    std::string text;
    std::string caption;
};

class system_error_test : public reporting_test,
                          public ::testing::WithParamInterface<error_case> {};

// The code to show is not an argument: it is set as the last error, read by the call and returned.
// Anything run in between that sets the last error would change the result.
TEST_P(system_error_test, shows_the_platform_text_then_the_callers_text) {
    platform::set_last_error(GetParam().code);
    EXPECT_EQ(show_system_error("Connecting to host"), GetParam().code);
    ASSERT_EQ(captured::boxes.size(), 1u);
    // The platform's text brings its own line end, so the caller's text starts on a new line.
    EXPECT_EQ(captured::boxes[0].text, GetParam().text + "Connecting to host");
    EXPECT_EQ(captured::boxes[0].caption, GetParam().caption);
    EXPECT_EQ(captured::boxes[0].icon, KESTRANE_MB_ICONERROR);
    EXPECT_EQ(captured::boxes[0].owner, nullptr);
}

// The text and the caption use the code differently: 75597 is 65536 + 10061, so its low 16 bits
// find "Connection refused" while the caption keeps the whole number. 65541 has 5 in its low bits,
// which is no Winsock code, and it gets no platform text at all. Small codes take theirs from
// strerror.
INSTANTIATE_TEST_SUITE_P(
    cases, system_error_test,
    ::testing::Values(error_case{10061, "Connection refused\r\n", "ERROR 10061"},
                      error_case{10054, "Connection reset by peer\r\n", "ERROR 10054"},
                      error_case{11001, "Host not found\r\n", "ERROR 11001"},
                      error_case{10101, "Graceful shutdown in progress\r\n", "ERROR 10101"},
                      error_case{10059, "Unspecified Winsock error\r\n", "ERROR 10059"},
                      error_case{ENOENT, std::string(std::strerror(ENOENT)) + "\r\n", "ERROR 2"},
                      error_case{0, std::string(std::strerror(0)) + "\r\n", "ERROR 0"},
                      // Above 10000 only the low 16 bits pick a Winsock text.
                      error_case{65536 + 10061, "Connection refused\r\n", "ERROR 75597"},
                      error_case{65536 + 5, "", "ERROR 65541"}),
    [](const auto& info) { return "code" + std::to_string(info.param.code); });

TEST_F(reporting_test, socket_errors_map_to_winsock_numbers) {
    EXPECT_EQ(platform::winsock_code(ECONNREFUSED), 10061);
    EXPECT_EQ(platform::winsock_code(ECONNRESET), 10054);
    EXPECT_EQ(platform::winsock_code(ETIMEDOUT), 10060);
    // An errno that is not a socket error keeps its number, which is how a code such as 2 comes to
    // be shown with the strerror text.
    EXPECT_EQ(platform::winsock_code(ENOENT), ENOENT);
}

// A null text adds nothing, and the box is still shown.
TEST_F(reporting_test, a_null_text_shows_the_platform_text_alone) {
    platform::set_last_error(10060);
    show_system_error(nullptr);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].text, "Connection timed out\r\n");
}

} // namespace
