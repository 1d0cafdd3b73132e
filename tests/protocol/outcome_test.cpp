// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// How a transfer ends when the user cancels it or the service falls silent:
// result 2, the reason said once, the line closed, no scratch file left and
// nothing installed.
#include "pgp/key_manager.h"
#include "platform/interruption.h"
#include "protocol_fixture.h"
#include "wait.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using namespace kestrane;
using namespace kestrane::test;
namespace fs = std::filesystem;

// The service's side after its opening: what it does once the client's
// request has come.
struct stall_case {
    const char* name;
    bool is_upload;
    std::string after_request; // sent, then the service says nothing more
};

const stall_case stalls[] = {
    {"upload waiting for the verdict", true, ""},
    {"download waiting for the go-ahead", false, ""},
    {"download in the middle of the file", false, "OK\r\n-----BEGIN PGP MESSAGE-----\r\nhQEM"},
};

class outcome_test : public protocol_test {
  protected:
    void SetUp() override {
        protocol_test::SetUp();
        pgp_km prepared(true);
        destination = sb().root() / "budget.txt";
        filing = sb().write("q4.pdp", "<FILING>\r\n");
    }
    void TearDown() override {
        if (canceller.joinable()) canceller.join();
        LIMITS = {30, 120, 4096, 60};
        protocol_test::TearDown();
    }
    void serve_stall(const stall_case& c) {
        serve_script([this, c](int peer) {
            send_all(peer, opening());
            sent = read_until(peer, end_marker);
            send_all(peer, c.after_request);
            stalled = true;
            read_until_closed(peer, 60000);
        });
    }
    int16_t run(const stall_case& c) {
        return c.is_upload ? upload_file(filing.c_str(), nullptr, nullptr)
                           : download_file("budget.txt", destination.c_str());
    }
    long said(const std::string& line) const {
        return std::count(captured::messages.begin(), captured::messages.end(), line);
    }

    fs::path destination, filing;
    std::thread canceller;
    std::atomic<bool> stalled{false}; // the service has said its last
};

TEST_F(outcome_test, a_cancelled_transfer_stops_cleanly) {
    LIMITS.IdleTimeout = 60; // a cancel that went unnoticed would show as a time-out
    for (const stall_case& c : stalls) {
        captured::clear();
        stalled = false;
        serve_stall(c);
        canceller = std::thread([this] {
            wait_until([this] { return stalled.load(); });
            kestrane_cancel();
        });
        EXPECT_EQ(run(c), KESTRANE_STOPPED) << c.name;
        canceller.join();
        finish(); // returns only once the client closed the connection
        EXPECT_EQ(said("    Cancelled by the user"), 1) << c.name;
        EXPECT_TRUE(captured::boxes.empty()) << c.name;
        EXPECT_TRUE(scratch_files_left().empty()) << c.name;
        EXPECT_FALSE(fs::exists(destination)) << c.name;
    }
}

TEST_F(outcome_test, a_cancel_before_the_transfer_is_forgotten) {
    kestrane_cancel();
    serve(opening(), "ACCEPTED\r\n");
    EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_DONE);
    finish();
}

TEST_F(outcome_test, a_silent_service_stops_the_transfer_with_10060) {
    LIMITS.IdleTimeout = 1;
    for (const stall_case& c : stalls) {
        captured::clear();
        serve_stall(c);
        EXPECT_EQ(run(c), KESTRANE_STOPPED) << c.name;
        finish();
        ASSERT_EQ(captured::boxes.size(), 1u) << c.name;
        EXPECT_EQ(captured::boxes[0].caption, "ERROR 10060") << c.name;
        EXPECT_EQ(captured::boxes[0].text.rfind("Connection timed out\r\n", 0), 0u) << c.name;
        EXPECT_TRUE(scratch_files_left().empty()) << c.name;
        EXPECT_FALSE(fs::exists(destination)) << c.name;
    }
}

} // namespace
