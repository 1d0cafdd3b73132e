// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The --json summary is read from the library's messages and counts, in the
// order a conversation reports them.
#include "transfer_record.h"

#include <gtest/gtest.h>
#include <string>
#include <variant>

namespace {

using kestrane::cli::transfer_record;

using namespace std::string_literals;

// A message line (a std::string), or a progress text (nullptr ends a run).
using event = std::variant<std::string, const char*>;

transfer_record replay(const std::vector<event>& events) {
    transfer_record r;
    for (const event& e : events) {
        if (const auto* line = std::get_if<std::string>(&e))
            r.message(*line);
        else
            r.progress(std::get<const char*>(e));
    }
    return r;
}

TEST(transfer_record, an_upload_gives_its_verdict_and_the_bytes_it_sent) {
    const transfer_record r = replay({
        "    Using TCP/IP"s,
        "    Identifying KESTRANE service"s,
        "        Server response : not a verdict"s, // a detail, not the step
        "    Identifying agency AG-7"s,
        "    Receiving server public key"s,
        "        -----BEGIN PGP PUBLIC KEY BLOCK-----"s,
        "    Preparing to upload"s,
        "120",
        "9000",
        nullptr, // the filing copied into the request: not sent yet
        "    Uploading"s,
        "80",
        "4000",
        "12345",
        nullptr,
        "    Waiting for server response..."s,
        "    Server response : ACCEPTED 2026-12-18, id Q-1"s,
        nullptr,
    });
    EXPECT_EQ(r.verdict(), "ACCEPTED 2026-12-18, id Q-1");
    EXPECT_EQ(r.bytes_sent(), 12345);
    EXPECT_EQ(r.bytes_received(), 0);
}

TEST(transfer_record, a_download_counts_the_request_and_the_file_apart) {
    const transfer_record r = replay({
        "    Using dialup"s,
        "    Requesting reports/q1.txt"s,
        "700",
        "1500",
        nullptr,
        "    Waiting for server response..."s,
        "    Server response : OK"s,
        "    Downloading"s,
        "4096",
        "65536",
        "70000",
        nullptr,
    });
    EXPECT_EQ(r.verdict(), "OK");
    EXPECT_EQ(r.bytes_sent(), 1500);
    EXPECT_EQ(r.bytes_received(), 70000);
}

TEST(transfer_record, a_conversation_that_ends_early_has_no_verdict) {
    const transfer_record r = replay({"    Using TCP/IP"s, "    Identifying KESTRANE service"s,
                                      nullptr, "    Server response"s, "Server response : X"s});
    EXPECT_FALSE(r.verdict().has_value());
    EXPECT_EQ(r.bytes_sent(), 0);
}

} // namespace
