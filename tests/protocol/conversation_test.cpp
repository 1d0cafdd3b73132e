// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The opening of a conversation: greeting, agency list, key block and the
// authority check, against a scripted service on a loopback port.
#include "engine/conversation.h"
#include "protocol_fixture.h"

#include <algorithm>
#include <sys/socket.h>

namespace {

using namespace kestrane;
using namespace kestrane::test;

class conversation_test : public protocol_test {
  protected:
    // Sends a small filing through upload_file, the whole path from connecting to the response,
    // and hands back its result code.
    int16_t upload_sample() {
        const auto filing = sb().write("q4.pdp", "line one\nline two\n");
        return upload_file(filing.c_str(), nullptr, nullptr);
    }
    // Compares whole lines, so the indentation that marks the level of a message counts as well.
    bool transcript_has(const std::string& line) {
        return std::find(captured::messages.begin(), captured::messages.end(), line) !=
               captured::messages.end();
    }
};

TEST_F(conversation_test, the_opening_names_the_service_the_agency_and_proves_the_key) {
    serve(opening(), "\r\n\r\nACCEPTED 2026-0001\r\n");
    EXPECT_EQ(upload_sample(), KESTRANE_DONE);
    finish();
    EXPECT_EQ(captured::messages.front(), "    Using TCP/IP");
    std::vector<std::string> from_identify(std::find(captured::messages.begin(),
                                                     captured::messages.end(),
                                                     "    Identifying KESTRANE service"),
                                           captured::messages.end());
    EXPECT_EQ(from_identify, (std::vector<std::string>{
                                 "    Identifying KESTRANE service",
                                 std::string("        ") + service_uid,
                                 "    Identifying agency SEC",
                                 "    Receiving server public key",
                                 "        -----BEGIN PGP PUBLIC KEY BLOCK-----",
                                 "        -----END PGP PUBLIC KEY BLOCK-----",
                                 "        Replacing public key on ring",
                                 "        Verifying public key",
                                 "    Preparing to upload",
                                 "    Uploading",
                                 "    Waiting for server response...",
                                 "    Server response : ACCEPTED 2026-0001",
                             }));
    EXPECT_EQ(captured::progress.back(), "<end>");
    EXPECT_TRUE(scratch_files_left().empty());
}

TEST_F(conversation_test, greetings_that_do_not_name_a_key_are_skipped) {
    // Keeps the standard opening from its first agency line on, so the test can put greetings of
    // its own in front.
    const std::string rest = opening().substr(opening().find("Entity:"));
    // The first greeting has no name and the second is in lower case, so both are passed over. The
    // third is indented and has extra spaces before the name; it is accepted, and the name is
    // shown without them.
    serve(std::string("KESTRANE:\r\nkestrane: Wrong-Case\r\n  KESTRANE:   ") + service_uid +
              "\r\n" + rest,
          "ACCEPTED\r\n");
    EXPECT_EQ(upload_sample(), KESTRANE_DONE);
    EXPECT_TRUE(transcript_has(std::string("        ") + service_uid));
}

// The rows fall into two groups. When the program itself rejects the agency or the key, the result
// is KESTRANE_FAILED without a message box; when the service closes too early, it is
// KESTRANE_STOPPED with one.
TEST_F(conversation_test, openings_that_end_before_anything_is_sent) {
    const auto greeting = [](const std::string& uid) { return "KESTRANE: " + uid + "\r\n"; };
    // Takes only the key block from a full opening, so each row can pair it with a greeting and an
    // agency list of its own.
    const auto block = [](const std::string& file) {
        const std::string text = opening(file);
        return text.substr(text.find("-----BEGIN"));
    };
    const struct {
        const char* name;
        std::string opening;
        int16_t result;
        bool box;
    } cases[] = {
        {"agency not listed",
         greeting(service_uid) + "Entity: AG-1\r\nEntity: AG-2\r\n\r\n" + block("service.asc"),
         KESTRANE_FAILED, false},
        {"agency only in another letter case",
         greeting(service_uid) + "Entity: sec\r\n\r\n" + block("service.asc"), KESTRANE_FAILED,
         false},
        {"key certified by no one",
         greeting(other_uid) + "Entity: SEC\r\n" + block("other-secret.asc"), KESTRANE_FAILED,
         false},
        {"certification forged",
         greeting(service_uid) + "Entity: SEC\r\n" + block("forged-service.asc"), KESTRANE_FAILED,
         false},
        {"service closes during the greeting", "Welcome\r\n", KESTRANE_STOPPED, true},
        {"service closes inside the key block",
         greeting(service_uid) + "Entity: SEC\r\n-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n",
         KESTRANE_STOPPED, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        // The marker tells a script that never got as far as reading from one that read nothing:
        // only the latter leaves an empty string.
        std::string bytes_sent = "<none>";
        serve_script([&](int peer) {
            send_all(peer, c.opening);
            ::shutdown(peer, SHUT_WR);
            // Only the sending side has been shut down, so the program sees the end of the opening
            // while whatever it might still send would be received and recorded here.
            bytes_sent = read_until_closed(peer, 10000);
        });
        EXPECT_EQ(upload_sample(), c.result);
        finish();
        // The script fills this string by reference, so it is compared only after finish(). Empty
        // means that nothing of the filing was sent.
        EXPECT_EQ(bytes_sent, "");
        EXPECT_EQ(!captured::boxes.empty(), c.box);
        EXPECT_EQ(captured::progress.back(), "<end>");
        EXPECT_TRUE(scratch_files_left().empty());
    }
}

TEST_F(conversation_test, a_key_block_claiming_the_authority_does_not_shadow_it) {
    // The look-alike block holds a second service key certified by a key that
    // claims the authority's user id; neither may pass the check.
    const std::string greeting = std::string("KESTRANE: ") + service_uid + "\r\nEntity: SEC\r\n";
    // The block is cut out of its own opening and put behind a greeting with the real service's
    // name, so the greeting gives no hint that the key is another one.
    const std::string block = opening("lookalike-service.asc");
    serve(greeting + block.substr(block.find("-----BEGIN")), "");
    EXPECT_EQ(upload_sample(), KESTRANE_FAILED);
    finish();
    // The failure has to come before the upload, not after it; the service must not have received
    // a byte.
    EXPECT_EQ(sent, "");
}

TEST_F(conversation_test, a_refused_connection_shows_the_winsock_box_and_fails) {
    const std::string host = "127.0.0.1:" + std::to_string(unused_port());
    // Nothing listens on the chosen port, so the loopback address refuses the connection at once.
    initialize_parameter(TCPHOST, host.c_str());
    EXPECT_EQ(upload_sample(), KESTRANE_STOPPED);
    ASSERT_FALSE(captured::boxes.empty());
    // 10061 is the Winsock number for a refused connection; the caption shows it in place of the
    // platform's own errno value.
    EXPECT_EQ(captured::boxes.back().caption, "ERROR 10061");
    EXPECT_EQ(captured::progress.back(), "<end>");
}

} // namespace
