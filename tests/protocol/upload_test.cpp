// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The upload exchange as the service sees it: the request opened with the
// service's secret key, the exact bytes on the wire, and the verdict.
#include "modem_emulator.h"
#include "protocol_fixture.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

namespace {

using namespace kestrane;
using namespace kestrane::test;

class upload_test : public protocol_test {};

TEST_F(upload_test, the_request_is_the_header_and_the_normalised_filing_encrypted) {
    // Mixes the line endings a filing may hold: CR LF, a bare LF, a bare CR and a last line with
    // none. Each comes out as a single CR LF, so "mid\rkept" becomes two lines, and an empty line
    // closes the request.
    const auto filing = sb().write("q4.pdp", "<FILING>\r\nline two\nmid\rkept\nlast");
    serve(opening(), "ACCEPTED 17\r\n");
    ASSERT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_DONE);
    finish();
    EXPECT_EQ(opened_request(), "Entity: SEC\r\nFilerID: ACME-7\r\nFilerPassword: open sesame\r\n"
                                "\r\n<FILING>\r\nline two\r\nmid\r\nkept\r\nlast\r\n\r\n");
    // Armoured lines, each ended with CR LF, then the end marker.
    ASSERT_GT(sent.size(), 4u);
    EXPECT_EQ(sent.substr(sent.size() - 4), "\r\n\x1a\n");
    EXPECT_EQ(sent.rfind("-----BEGIN PGP MESSAGE-----\r\n", 0), 0u);
    EXPECT_EQ(sent.find("open sesame"), std::string::npos);
    EXPECT_EQ(sent.find("line two"), std::string::npos);
}

TEST_F(upload_test, the_encryption_goes_straight_onto_the_line) {
    const auto filing = sb().write("q4.pdp", "<FILING>\r\nline two\r\n");
    std::vector<std::string> scratch_while_sending;
    serve_script([&](int peer) {
        send_all(peer, opening());
        // One byte is enough to show that the client has begun sending. It is kept in `sent` and
        // the rest appended, since opened_request() needs the message whole.
        sent = read_bytes(peer, 1);
        // The request has begun to arrive and its end marker has not: no
        // scratch file holds the encrypted request meanwhile.
        scratch_while_sending = scratch_files_left();
        sent += read_until(peer, end_marker);
        send_all(peer, "ACCEPTED 18\r\n");
    });
    ASSERT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_DONE);
    finish();
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(scratch_while_sending.empty()) << scratch_while_sending.front();
    EXPECT_EQ(opened_request(), "Entity: SEC\r\nFilerID: ACME-7\r\nFilerPassword: open sesame\r\n"
                                "\r\n<FILING>\r\nline two\r\n\r\n");
}

TEST_F(upload_test, optional_lines_travel_only_when_set) {
    const auto filing = sb().write("q4.pdp", "x\n");
    initialize_parameter(FILERFAX, "555-0100");
    initialize_parameter(FILEREMAIL, "filer@acme.example");
    initialize_parameter(SUPERID, "2026-0001");
    INI.UpgradeCheck = "3.1";
    const int16_t md5 = 1;
    serve(opening(), "ACCEPTED\r\n");
    // The digest covers the file as it lies on disk, the two bytes "x\n", although the filing
    // travels as "x\r\n". The MD5 line is asked for through the pointer, and the null pointer in
    // the second upload leaves it out.
    ASSERT_EQ(upload_file(filing.c_str(), nullptr, &md5), KESTRANE_DONE);
    finish();
    // MD5 ("x\n") = 401b30e3b8b5d629635a5c613cdb7919
    EXPECT_EQ(opened_request(), "Entity: SEC\r\nFilerID: ACME-7\r\nFilerPassword: open sesame\r\n"
                                "MD5: 401b30e3b8b5d629635a5c613cdb7919\r\nFilerFAX: 555-0100\r\n"
                                "FilerEmail: filer@acme.example\r\nSuperID: 2026-0001\r\n"
                                "UpgradeCheck: 3.1\r\n\r\nx\r\n\r\n");
    // The field holds a bare pointer, so it is set back to null once the first upload is done. The
    // fax, e-mail and SuperID values stay set for the second one.
    INI.UpgradeCheck = nullptr;
    serve(opening(), "ACCEPTED\r\n");
    ASSERT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_DONE);
    finish();
    EXPECT_EQ(opened_request().find("MD5:"), std::string::npos);
}

TEST_F(upload_test, only_a_verdict_holding_ACCEPTED_is_success) {
    const auto filing = sb().write("q4.pdp", "x\n");
    // The word may stand anywhere in the line and empty lines before it are skipped, but its case
    // counts: "accepted" fails.
    const std::pair<std::string, int16_t> cases[] = {
        {"\r\n\r\nFILING ACCEPTED as 2026-0042\r\n", KESTRANE_DONE},
        {"accepted\r\n", KESTRANE_FAILED},
        {"REJECTED: wrong password\r\n", KESTRANE_FAILED},
    };
    for (const auto& [verdict, result] : cases) {
        captured::clear();
        serve(opening(), verdict);
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), result) << verdict;
        finish();
        // Derives the line the transcript should show: leading CR and LF are dropped and the text
        // is cut at the next CR, leaving "FILING ACCEPTED as 2026-0042" in the first case.
        std::string line = verdict.substr(verdict.find_first_not_of("\r\n"));
        line.resize(line.find('\r'));
        EXPECT_TRUE(std::find(captured::messages.begin(), captured::messages.end(),
                              "    Server response : " + line) != captured::messages.end())
            << verdict;
        EXPECT_TRUE(scratch_files_left().empty());
    }
}

// The journal remembers an accepted filing for the same content, filer,
// agency, amended filing and service only: a change to any one of them is a
// filing of its own, and nobody is asked whether to send it again.
TEST_F(upload_test, an_accepted_filing_is_found_again_only_where_each_part_matches) {
    const auto filing = sb().write("q4.pdp", "quarterly\n");
    serve(opening(), "ACCEPTED 2026-0041\r\n");
    ASSERT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_DONE);
    finish();
    const std::string service = INI.TCPHost;
    const std::string port = service.substr(service.rfind(':') + 1);
    const std::string other_port =
        std::to_string(std::stoi(port) == 65535 ? 1 : std::stoi(port) + 1);
    const struct {
        const char* name;
        const char* key;
        std::string value;
        std::string content;
    } cases[] = {
        {"the same filing", nullptr, "", "quarterly\n"},
        {"other content", nullptr, "", "quarterly, corrected\n"},
        {"another agency", AGENCYID, "AG-1", "quarterly\n"},
        {"another filer", FILERID, "ACME-8", "quarterly\n"},
        {"an amended filing", SUPERID, "2026-0041", "quarterly\n"},
        {"another service host", TCPHOST, "127.0.0.2:" + port, "quarterly\n"},
        {"another service port", TCPHOST, "127.0.0.1:" + other_port, "quarterly\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = sb().write("candidate.pdp", c.content);
        if (c.key != nullptr) initialize_parameter(c.key, c.value.c_str());
        char text[KESTRANE_TEXT_SIZE];
        const int16_t found = kestrane_prior_upload(path.c_str(), text, sizeof text);
        if (c.key == nullptr && c.content == "quarterly\n") {
            EXPECT_EQ(found, KESTRANE_PRIOR_ACCEPTED);
            EXPECT_NE(std::string(text).find(" as 2026-0041. Send it again?"), std::string::npos)
                << text;
        } else {
            EXPECT_EQ(found, KESTRANE_PRIOR_NONE);
            EXPECT_STREQ(text, "");
        }
        // Back to the settings the filing went with.
        initialize_parameter(AGENCYID, "SEC");
        initialize_parameter(FILERID, "ACME-7");
        initialize_parameter(SUPERID, "");
        initialize_parameter(TCPHOST, service.c_str());
    }
}

// A filing that cannot travel whole is refused before any line is opened.
TEST_F(upload_test, a_filing_that_cannot_travel_whole_is_refused_before_connecting) {
    const std::string missing = (sb().root() / "gone.pdp").string();
    // The length is given because the text holds a zero byte, which would otherwise end it after
    // seven bytes. The literal is split after \x7f because the E that follows would be read as
    // another hex digit. The reported offset 4 is the 0x02 after 0x7f and "ELF".
    const auto binary = sb().write("prog.pdp", std::string("\x7f"
                                                           "ELF\x02\x01\x01\x00rest\n",
                                                           13));
    const std::pair<std::string, std::string> cases[] = {
        {missing, "    Cannot open " + missing + ": No such file or directory"},
        {binary.string(), "    not a text filing: byte 0x02 at offset 4"},
    };
    for (const auto& [path, reason] : cases) {
        captured::clear();
        // Nothing else is said: no method, no connection, no request.
        EXPECT_EQ(upload_file(path.c_str(), nullptr, nullptr), KESTRANE_FAILED) << path;
        EXPECT_EQ(captured::messages, std::vector<std::string>{reason});
    }
}

TEST_F(upload_test, the_service_closing_before_its_verdict_stops_the_upload) {
    const auto filing = sb().write("q4.pdp", "x\n");
    // The script ends right after the request, which closes the connection. The upload is then
    // stopped, with a message box, and not failed as it would be by a verdict without ACCEPTED.
    serve_script([&](int peer) {
        send_all(peer, opening());
        sent = read_until(peer, end_marker);
    });
    EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_STOPPED);
    finish();
    EXPECT_FALSE(captured::boxes.empty());
    EXPECT_TRUE(scratch_files_left().empty());
}

} // namespace

namespace {

// A service of the base protocol over the modem line: it answers the verdict
// and keeps the line up, sending nothing more. The client must hang up at
// once rather than wait its idle limit (120 s) for a receipt that never comes.
TEST_F(upload_test, over_the_modem_a_base_protocol_verdict_ends_the_call_at_once) {
    std::string filing;
    std::mt19937 random(11);
    while (filing.size() < 100 * 1024) {
        for (int i = 0; i < 70; ++i) filing += static_cast<char>('!' + random() % 90);
        filing += '\n';
    }
    const auto path = sb().write("q4.pdp", filing);
    modem_emulator modem({{"ATDT5550100\r", "\r\nCONNECT 9600\r\n"},
                          {"", opening()},
                          {end_marker, "\r\nFiling ACCEPTED receipt 4711\r\n", true}});
    sb().setenv("KESTRANE_COM3", modem.device().c_str());
    INI.Comm_Method = KESTRANE_METHOD_DIALUP;
    COMstate.COMport = 3;
    std::strcpy(COMstate.COMdial, "ATDT5550100");
    LIMITS.IdleTimeout = 120;
    int16_t result = -1;
    std::thread filer([&] { result = upload_file(path.c_str(), nullptr, nullptr); });
    // Ten seconds hold the whole upload of 100 KB over the pseudo-terminal
    // and the hang-up; a client waiting for a receipt would take 120 s.
    const bool hung_up = modem.wait_for_hang_up(10 * 1000);
    EXPECT_TRUE(hung_up) << "the client kept the line up after the verdict";
    if (!hung_up) kestrane_cancel();
    filer.join();
    EXPECT_EQ(result, KESTRANE_DONE);
    EXPECT_TRUE(modem.script_matched());
    EXPECT_TRUE(std::find(captured::messages.begin(), captured::messages.end(),
                          "    Server response : Filing ACCEPTED receipt 4711") !=
                captured::messages.end());
}

} // namespace
