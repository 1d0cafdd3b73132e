// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The one error line a failed transfer ends with, and which failures are
// worth another try: read from the messages and boxes of the run.
#include "outcome.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <kestrane.h>
#include <string>
#include <vector>

namespace {

using namespace kestrane::cli;

// A message line, or a box ("ERROR 10061|text").
struct event {
    // Braces fill the members in this order: a single string is a message line with caption and
    // text left empty, while a box starts with an empty string to skip past the message.
    std::string message;
    std::string caption = {};
    std::string text = {};
};

// Builds a fresh record and feeds it the events in the order listed. The order is part of the
// input: the same cancel line gives one verdict right after the upload line and another once the
// wait for the server's response stands between them.
transfer_record replay(const std::vector<event>& events) {
    transfer_record r;
    for (const event& e : events) {
        // The caption alone picks the kind. With a caption set, the message is ignored; with none,
        // the text is ignored, so a box without a caption cannot be written in this table.
        if (!e.caption.empty())
            r.box(e.caption, e.text);
        else
            r.message(e.message);
    }
    // The record holds just what the run said. The result code, method, file name and limits do
    // not pass through here; the test hands them over separately.
    return r;
}

// The stages of a TCP/IP run, shared by the cases so that each lists only how far it got. The host
// and port in the connecting line reappear in the expected lines, so a change here must be made
// there too. Keep these above the table, which copies them while it is being initialised.
const event tcp = {"    Using TCP/IP"};
const event connecting = {"    Connecting to filing.agency.example:667"};
const event connected = {"    Identifying KESTRANE service"};
const event sent = {"    Uploading"};

// One run and what must come of it. The line is compared whole, punctuation included. The last
// member defaults to an upload, so in a row that ends with two booleans the first is the retry and
// the second marks a download.
struct line_case {
    const char* name;
    std::vector<event> events;
    int16_t result;
    int32_t method;
    std::string line;
    bool retry;
    bool is_upload = true;
};

// The result code does not settle the retry: a busy number and a refusal by the service both end
// as failed, yet only the first is worth another try. No row that contains the upload line expects
// a retry. The two silent-service rows show why it matters: they differ in that one event, expect
// the same line, and go from true to false.
const std::vector<line_case> cases = {
    {"refused",
     {tcp, connecting, {"", "ERROR 10061", "Connection refused [tcp_socket()]"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "cannot connect to filing.agency.example:667: connection refused (is the service running? "
     "is the host right?)",
     true},
    {"host not found",
     {tcp, connecting, {"", "ERROR 11001", "Host not found [tcp_socket()]"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "cannot connect to filing.agency.example:667: host not found (is the host name right?)",
     true},
    {"no answer to the connect",
     {tcp, connecting, {"", "ERROR 10060", "Connection timed out [tcp_socket()]"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "cannot connect to filing.agency.example:667: no answer within 30 s (is the host right? "
     "--connect-timeout allows longer)",
     true},
    {"silent service in the opening",
     {tcp, connecting, connected, {"", "ERROR 10060", "Connection timed out [readbyte()]"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "the service at filing.agency.example:667 said nothing for 120 s (try again later; "
     "--timeout allows longer)",
     true},
    {"silent service after the request: never sent twice",
     {tcp, connecting, connected, sent, {"", "ERROR 10060", "Connection timed out [readbyte()]"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "the service at filing.agency.example:667 said nothing for 120 s (try again later; "
     "--timeout allows longer)",
     false},
    // The limit that ran out is named, not the truncation box shown on the way.
    {"the opening limit, past an over-long line",
     {tcp,
      connecting,
      connected,
      {"", "ERROR 0", "Success (Input line truncated.)"},
      {"    Stopped: the service's opening (greeting to proven key) took longer than 60 s "
       "(setting OpeningTimeout)"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "upload stopped: the service's opening (greeting to proven key) took longer than 60 s "
     "(setting OpeningTimeout)",
     true},
    {"the whole conversation's limit, after the request",
     {tcp,
      connecting,
      connected,
      sent,
      {"    Stopped: the conversation took longer than its limit (OpeningTimeout and "
       "IdleTimeout together, plus the transfer's bytes at 16384 bytes a second)"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "upload stopped: the conversation took longer than its limit (OpeningTimeout and "
     "IdleTimeout together, plus the transfer's bytes at 16384 bytes a second)",
     false},
    {"agency not served",
     {tcp, connecting, connected, {"        svc@agency"}, {"    Identifying agency NOPE"}},
     KESTRANE_FAILED,
     KESTRANE_METHOD_TCPIP,
     "agency NOPE is not served by this service (is --agency right?)",
     false},
    {"refused by the service",
     {tcp, connecting, connected, sent, {"    Server response : REFUSED: wrong password"}},
     KESTRANE_FAILED,
     KESTRANE_METHOD_TCPIP,
     "the service refused the upload: REFUSED: wrong password",
     false},
    {"busy",
     {{"    Using dialup"}, {"    Dialing ATDT5551234"}, {"    BUSY"}},
     KESTRANE_FAILED,
     KESTRANE_METHOD_DIALUP,
     "the number is busy (try again later, or --retry N)",
     true},
    {"cancelled",
     {tcp, connecting, connected, {"    Cancelled by the user"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "upload cancelled by the user",
     false},
    // Which side of the request's leaving the cancel came on decides what the agency may have.
    {"cancelled while sending",
     {tcp, connecting, connected, sent, {"    Cancelled by the user"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "upload cancelled by the user before the request had left: nothing was filed",
     false},
    {"cancelled after the request left",
     {tcp,
      connecting,
      connected,
      sent,
      {"    Waiting for server response..."},
      {"    Cancelled by the user"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "upload cancelled by the user after the request had left: the agency may have it (kestrane "
     "history shows it unknown; sending it again is safe with services that recognise repeated "
     "filings)",
     false},
    {"not text",
     {{"    not a text filing: byte 0x00 at offset 8"}},
     KESTRANE_FAILED,
     KESTRANE_METHOD_TCPIP,
     "q4.pdp: not a text filing: byte 0x00 at offset 8",
     false},
    {"no trusted key file",
     {tcp,
      {"    Trusted key file not found (looked in /home/f/.config/kestrane/trusted-keys.asc, "
       "/etc/kestrane/trusted-keys.asc)"},
      {"", "PGP Error", "Could not initialize PGP keyrings"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_TCPIP,
     "no trusted key file (looked in /home/f/.config/kestrane/trusted-keys.asc, "
     "/etc/kestrane/trusted-keys.asc): get the agency's trusted-keys.asc and run kestrane trust "
     "import FILE",
     false},
    {"drive variable not set",
     {{"    Using B:"}, {"    Drive not found !"}},
     KESTRANE_STOPPED,
     KESTRANE_METHOD_DRIVE_B,
     "KESTRANE_DRIVE_B is not set",
     false},
    // The service's OK came; what failed after it was the local key, not the service.
    {"a download with a wrong pass phrase",
     {tcp,
      connecting,
      connected,
      {"    Server response : OK"},
      {"        Wrong pass phrase for the local key"}},
     KESTRANE_FAILED,
     KESTRANE_METHOD_TCPIP,
     "wrong pass phrase for the local key: the download could not be opened (check "
     "KESTRANE_PASSPHRASE or --passphrase-stdin)",
     false,
     false},
    {"a download with a diskette in the settings",
     {{"    Using A:"}},
     KESTRANE_FAILED,
     KESTRANE_METHOD_DRIVE_A,
     "a download needs --method tcp or dialup; the settings name a diskette",
     false,
     false},
};

// The variable is cleared before the loop because the drive case expects to be told that it is not
// set, whatever environment the tests were started from. It is not put back afterwards.
TEST(outcome, each_failure_ends_with_a_line_that_names_the_thing_and_what_to_do) {
    ::unsetenv("KESTRANE_DRIVE_B");
    // The two limits differ so that a mix-up would show: the unanswered connect must quote 30 s
    // and the silent service 120 s, whereas the 60 s of the opening limit comes from the message
    // itself. The retry check gets no context, so it rests on the record and result alone. A
    // mismatch prints the case's name and the loop goes on to the remaining rows.
    for (const line_case& c : cases) {
        const transfer_record r = replay(c.events);
        transfer_context context;
        context.method = c.method;
        context.is_upload = c.is_upload;
        context.file = "q4.pdp";
        context.connect_limit = 30;
        context.idle_limit = 120;
        EXPECT_EQ(failure_line(r, c.result, context), c.line) << c.name;
        EXPECT_EQ(worth_retrying(r, c.result), c.retry) << c.name;
    }
}

} // namespace
