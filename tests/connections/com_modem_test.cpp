// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// com_modem against a Hayes-style modem emulated on a pseudo-terminal pair.
#include "base/exceptions.h"
#include "connections/com_modem.h"
#include "library_fixture.h"
#include "loopback_server.h"
#include "modem_emulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrane;
using kestrane::test::captured;
using kestrane::test::modem_emulator;
using kestrane::test::modem_exchange;

// Dials a scripted modem and checks the messages, error boxes and exceptions that com_modem
// produces. line() must come before dial(): it starts the emulator and puts its device into the
// environment, and constructing com_modem opens that device and dials at once. Each script entry
// pairs the bytes expected from the client with the answer to them. The library's visible output
// is collected in captured, which the tests read afterwards.
constexpr const char* mode = "baud=19200 parity=n data=8 stop=1";
// Has to match the number in KESTRANE_COM3, which line() sets.
constexpr int port = 3;

// The modem's answer to the dial command: its echo, OK, and the connect report.
modem_exchange dialled(const std::string& answer = "CONNECT 19200") {
    return {"ATDT5551234\r", "ATDT5551234\r\r\nOK\r\n\r\n" + answer + "\r\n"};
}

class com_modem_test : public kestrane::test::library_test {
  protected:
    // The caller keeps the returned emulator for as long as the link is in use, as it is the other
    // end of the line.
    std::unique_ptr<modem_emulator> line(std::vector<modem_exchange> script) {
        auto modem = std::make_unique<modem_emulator>(std::move(script));
        sb().setenv("KESTRANE_COM3", modem->device().c_str());
        return modem;
    }
    static std::unique_ptr<com_modem> dial() {
        return std::make_unique<com_modem>("ATDT5551234", mode, port);
    }
};

TEST_F(com_modem_test, the_connect_line_is_reported_whole) {
    auto modem = line({dialled(), {"REQUEST\r\n", "\r\nOK\r\n"}});
    auto link = dial();
    // The echo and the OK are passed over without a message. Only the dialing text and the final
    // result are shown.
    EXPECT_EQ(captured::messages,
              (std::vector<std::string>{"    Dialing ATDT5551234", "    CONNECT 19200"}));
    link->sendstr("REQUEST\r\n");
    EXPECT_EQ(link->await_response(), "OK");
    // Destroying the link is what hangs up, so the wait for the modem comes after it.
    link.reset();
    EXPECT_TRUE(modem->wait_for_hang_up(30000));
    EXPECT_TRUE(modem->script_matched()) << modem->received();
    EXPECT_TRUE(captured::boxes.empty());
}

TEST_F(com_modem_test, busy_ends_dialing_with_an_error_and_hangs_up) {
    auto modem = line({{"ATDT5551234\r", "ATDT5551234\r\r\nBUSY\r\n"}});
    // Dialing happens in the constructor, so a failure leaves no object behind whose destructor
    // could close the line.
    EXPECT_THROW(dial(), kstn_xcpt_conn_error);
    ASSERT_FALSE(captured::messages.empty());
    EXPECT_EQ(captured::messages.back(), "    BUSY");
    EXPECT_TRUE(captured::boxes.empty()) << "no system error was pending";
    // The line was closed before the exception left.
    EXPECT_TRUE(modem->wait_for_hang_up(30000));
}

class result_word : public com_modem_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(result_word, ends_dialing_with_an_error) {
    auto modem = line({{"ATDT5551234\r", std::string("ATDT5551234\r\r\n") + GetParam() + "\r\n"}});
    EXPECT_THROW(dial(), kstn_xcpt_conn_error);
    EXPECT_EQ(captured::messages.back(), std::string("    ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(words, result_word,
                         ::testing::Values("RING", "NO CARRIER", "ERROR", "NO DIALTONE", "BUSY",
                                           "NO ANSWER", "login", "TIMEOUT"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "NO CARRIER" becomes "NO_CARRIER".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST_F(com_modem_test, a_line_that_only_begins_with_a_result_word_is_skipped) {
    // Result words must match the whole line and its case: "BUSY later", "NO CARRIERS" and "busy"
    // do not end the dialing. CONNECT is different and may be followed by more text.
    auto modem = line({dialled("BUSY later\r\nNO CARRIERS\r\nbusy\r\nLogin:\r\nCONNECT 2400/ARQ")});
    auto link = dial();
    EXPECT_EQ(captured::messages.back(), "    CONNECT 2400/ARQ");
}

TEST_F(com_modem_test, error_after_the_link_is_up_ends_the_connection) {
    auto modem = line({dialled(), {"REQUEST\r\n", "\r\nERROR\r\n"}});
    auto link = dial();
    link->sendstr("REQUEST\r\n");
    // The modem's result words still count while a response is awaited, so ERROR is not returned
    // as the service's answer.
    EXPECT_THROW(link->await_response(), kstn_xcpt_conn_error);
    EXPECT_EQ(captured::messages.back(), "    ERROR");
    EXPECT_TRUE(modem->wait_for_hang_up(30000));
    link.reset(); // already hung up: nothing more happens
}

TEST_F(com_modem_test, an_armoured_file_arrives_with_lf_line_ends) {
    auto modem = line({dialled(),
                       {"GET\r\n", "-----BEGIN PGP MESSAGE-----\r\nVersion: 1\r\n\r\nhQEMA\r\n"
                                   "-----END PGP MESSAGE-----\r\nafter"}});
    auto link = dial();
    link->sendstr("GET\r\n");
    const auto path = sb().root() / "answer.asc";
    link->recvfile(path.c_str());
    EXPECT_EQ(test::read_file(path), "-----BEGIN PGP MESSAGE-----\nVersion: 1\n\nhQEMA\n"
                                     "-----END PGP MESSAGE-----\n");
    // A running total of line lengths without their line ends: 27, then 27 + 10 = 37, the empty
    // line adds 0, 37 + 5 = 42, and 42 + 25 = 67.
    EXPECT_EQ(captured::progress,
              (std::vector<std::string>{"27", "37", "37", "42", "67", "<end>"}));
    // Nothing past the end line was consumed.
    EXPECT_EQ(link->readbyte(), 'a');
}

// Each of these fails before a byte reaches the modem.
TEST_F(com_modem_test, a_mode_text_that_is_not_accepted_fails_before_dialing) {
    // The cast gives the null entry the same type as the strings. A bare nullptr would leave the
    // list without a common element type.
    for (const char* definition :
         {static_cast<const char*>(nullptr), "", "   ", "baud=fast parity=n data=8 stop=1",
          "baud=14400 parity=n data=8 stop=1", "baud=19200 parity=n data=8 stop=1.5"}) {
        captured::clear();
        // The script is empty, but the device must exist: this way the failure comes from the mode
        // text and not from opening the port.
        auto modem = line({});
        EXPECT_THROW(com_modem("ATDT5551234", definition, port), kstn_xcpt_conn_closed)
            << (definition ? definition : "(null)");
        EXPECT_EQ(modem->received(), "");
        for (const auto& m : captured::messages) EXPECT_EQ(m.find("Dialing"), std::string::npos);
    }
}

TEST_F(com_modem_test, a_port_that_cannot_be_opened_shows_the_reason) {
    sb().setenv("KESTRANE_COM3", (sb().root() / "no-such-device").c_str());
    EXPECT_THROW(dial(), kstn_xcpt_conn_closed);
    ASSERT_EQ(captured::boxes.size(), 1u);
    // 2 is ENOENT, the system's error for a path that does not exist.
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 2");
    EXPECT_TRUE(captured::messages.empty());
}

TEST_F(com_modem_test, no_descriptor_outlives_a_connection) {
    const int before = test::open_descriptor_count();
    {
        // Covers the failing path, where the constructor throws. The braces destroy the emulator
        // as well, so its own descriptors are not in the final count.
        auto modem = line({{"ATDT5551234\r", "NO CARRIER\r\n"}});
        EXPECT_THROW(dial(), kstn_xcpt_conn_error);
    }
    {
        auto modem = line({dialled()});
        // Declared after the modem and so destroyed before it: the link hangs up while the other
        // end is still there.
        auto link = dial();
    }
    EXPECT_EQ(test::open_descriptor_count(), before);
}

} // namespace
