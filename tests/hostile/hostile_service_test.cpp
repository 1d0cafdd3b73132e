// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The library against services that misbehave: each case is the peer's side
// as a list of steps (lines and bytes to send, resets, a pause to read the
// request) and the outcome the user sees: the result, transcript lines and
// boxes. Whatever the service does, the library never crashes, never waits
// on a line the peer has closed, keeps no descriptor and no "zev" scratch
// file, and never reports success it did not have.
#include "engine/conversation.h"
#include "pgp/key_manager.h"
#include "platform/program_path.h"
#include "protocol_fixture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrane;
using namespace kestrane::test;
namespace fs = std::filesystem;

enum class act {
    send,         // `bytes`, `times` over
    read_request, // the client's request, up to its end marker
    reset,        // abort the connection: the client sees a reset
    keep_open,    // leave the line open until the client hangs up
};

struct step {
    act what;
    std::string bytes = {};
    std::size_t times = 1;
};

struct hostile_case {
    const char* name;
    std::vector<step> peer;
    int16_t result;
    std::vector<std::string> transcript = {};   // lines that must appear, in this order
    bool box = false;                           // an error box is shown
    int truncations = 0;                        // "(Input line truncated.)" boxes
    bool sends_request = false;                 // the client gets as far as its request
    bool rings_kept = false;                    // both keyrings unchanged byte for byte
    std::vector<std::string> also_trusted = {}; // authority files added to the trust file
    const char* pinned_key = nullptr; // the host is known for service_uid with this key file's key
};

void PrintTo(const hostile_case& c, std::ostream* os) {
    *os << c.name;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string key_block(const std::string& file) {
    return crlf(read_file(data_file(file)));
}

const std::string greeting = std::string("KESTRANE: ") + service_uid + "\r\n";
const std::string agencies = "Entity: AG-1\r\nEntity: SEC\r\n";
const std::string upto_key = greeting + agencies;
const std::string begin_marker = "-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n";
// The local user id every installation starts with.
const std::string local_greeting = "KESTRANE: UPZNMDC4\r\n";
const std::string rekey_notice = "        Service key changed: Test-Filing-Service was " +
                                 fingerprints_in(data_file("service.asc")).at(0) + ", now " +
                                 fingerprints_in(data_file("second-service.asc")).at(0);
const std::string not_proven = "        Server key not proven: no valid certification by a trusted "
                               "authority, or the key is revoked or expired";

// What this process's descriptors stand for, for a failure message.
std::string descriptor_listing() {
    std::string text;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        text += entry.path().filename().string() + " -> " +
                fs::read_symlink(entry.path(), ignored).string() + "\n";
    }
    return text;
}

// Resident memory of this process, in bytes.
long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// Opens once the client reports that it is connected and reading, so that a
// scripted reset cannot overtake the end of the client's connect (which would
// show as a failed connect, not as the broken line a case is about).
struct connected_gate {
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool connected = false;
    static inline kestrane_text_hook forward = nullptr;
    static void on_message(const char* text) {
        if (std::string(text) == "    Identifying KESTRANE service") {
            std::lock_guard<std::mutex> held(lock);
            connected = true;
            changed.notify_all();
        }
        forward(text);
    }
    static void arm() {
        std::lock_guard<std::mutex> held(lock);
        connected = false;
        if (INI.message_callback != on_message) forward = INI.message_callback;
        INI.message_callback = on_message;
    }
    static void wait() {
        std::unique_lock<std::mutex> held(lock);
        changed.wait_for(held, std::chrono::seconds(10), [] { return connected; });
    }
};

class hostile_service : public protocol_test, public ::testing::WithParamInterface<hostile_case> {
  protected:
    void play(const std::vector<step>& steps) {
        connected_gate::arm();
        serve_script([this, steps](int peer) {
            for (const auto& s : steps) {
                switch (s.what) {
                case act::send:
                    for (std::size_t i = 0; i < s.times; ++i) send_all(peer, s.bytes);
                    break;
                case act::read_request:
                    sent = read_until(peer, end_marker);
                    break;
                case act::reset:
                    connected_gate::wait();
                    reset_connection(peer);
                    return;
                case act::keep_open:
                    read_until_closed(peer, 20000);
                    return;
                }
            }
        });
    }
    int shown(const char* text) {
        return static_cast<int>(
            std::count_if(captured::boxes.begin(), captured::boxes.end(), [&](const shown_box& b) {
                return b.text.find(text) != std::string::npos;
            }));
    }
    // Adds authority key files to the sandbox's trust file.
    void trust_also(const std::vector<std::string>& files) {
        std::ofstream trust(sb().root() / "trusted-keys.asc", std::ios::app);
        for (const auto& f : files) trust << read_file(data_file(f));
    }
    // Pins the host the service now listens on to service_uid and the key in `key_file`.
    void pin_host(const char* key_file) {
        fs::create_directories(platform::keyring_folder());
        std::ofstream(platform::keyring_folder() + "known-services")
            << INI.TCPHost << "\tSEC\t" << service_uid << '\t'
            << fingerprints_in(data_file(key_file)).at(0)
            << "\t2026-01-01T00:00:00Z\t2026-01-01T00:00:00Z\n";
    }
    void know_the_genuine_service() {
        pgp_km prepared(true);
        ASSERT_EQ(prepared.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    }
    bool in_order(const std::vector<std::string>& lines) {
        auto at = captured::messages.begin();
        for (const auto& line : lines) {
            at = std::find(at, captured::messages.end(), line);
            if (at == captured::messages.end()) return false;
        }
        return true;
    }
};

TEST_P(hostile_service, ends_with_the_outcome_the_user_sees_and_nothing_left) {
    const auto& c = GetParam();
    const auto filing = sb().write("q9.pdp", "line one\nline two\n");
    trust_also(c.also_trusted);
    // The genuine service has been met before: its key is on the ring.
    know_the_genuine_service();
    const std::string pub_before = read_file(PGPKM.pubring);
    const std::string sec_before = read_file(PGPKM.pvtring);
    // Twice: the first conversation of a process opens what the libraries
    // keep open; a descriptor lost by a conversation shows in the second.
    const auto attempt = [&] {
        captured::clear();
        sent.clear();
        play(c.peer);
        if (c.pinned_key != nullptr) pin_host(c.pinned_key);
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), c.result);
        finish();
    };
    attempt();
    const int descriptors = open_descriptor_count();
    attempt();
    EXPECT_TRUE(in_order(c.transcript)) << ::testing::PrintToString(captured::messages);
    EXPECT_EQ(shown("(Input line truncated.)"), c.truncations);
    EXPECT_EQ(captured::boxes.size() > static_cast<std::size_t>(c.truncations), c.box);
    EXPECT_EQ(!sent.empty(), c.sends_request);
    EXPECT_EQ(captured::progress.back(), "<end>");
    EXPECT_EQ(open_descriptor_count(), descriptors) << descriptor_listing();
    EXPECT_EQ(scratch_files_left(), std::vector<std::string>{});
    // No service displaces the trusted authority on the ring.
    EXPECT_EQ(count_keys(authority_uid), 1);
    const auto on_ring = fingerprints_in(pubring());
    EXPECT_EQ(std::count(on_ring.begin(), on_ring.end(),
                         fingerprints_in(data_file("authority.asc")).front()),
              1);
    if (c.rings_kept) {
        EXPECT_TRUE(read_file(PGPKM.pubring) == pub_before) << "the public ring changed";
        EXPECT_TRUE(read_file(PGPKM.pvtring) == sec_before) << "the secret ring changed";
    }
}

// 10 MB of lines of 1000 characters, and a line of 1 MB: 32 pieces that each
// fill the 32768-byte buffer.
const std::string long_line = std::string(999, 'x') + "\n";
constexpr std::size_t ten_mb_of_lines = 10 * 1024 * 1024 / 1000;
const std::string one_mb_line = std::string(1024 * 1024, 'y') + "\r\n";

const std::vector<std::string> accepted = {"    Verifying public key",
                                           "    Server response : ACCEPTED 7"};

INSTANTIATE_TEST_SUITE_P(
    robust, hostile_service,
    ::testing::Values(
        hostile_case{"nothing_then_close", {}, KESTRANE_STOPPED, {}, true},
        hostile_case{"ten_mb_of_lines_before_the_greeting",
                     {{act::send, long_line, ten_mb_of_lines},
                      {act::send, upto_key + key_block("service.asc")},
                      {act::read_request},
                      {act::send, "ACCEPTED 7\r\n"}},
                     KESTRANE_DONE,
                     {"        Verifying public key", "    Server response : ACCEPTED 7"},
                     false,
                     0,
                     true},
        hostile_case{"a_one_mb_line_before_the_greeting",
                     {{act::send, one_mb_line},
                      {act::send, upto_key + key_block("service.asc")},
                      {act::read_request},
                      {act::send, "ACCEPTED 7\r\n"}},
                     KESTRANE_DONE,
                     {"    Server response : ACCEPTED 7"},
                     false,
                     1, // once a conversation, not once for each of its 32 pieces
                     true},
        hostile_case{"a_one_mb_verdict",
                     {{act::send, upto_key + key_block("service.asc")},
                      {act::read_request},
                      {act::send, one_mb_line + "ACCEPTED\r\n"}},
                     KESTRANE_FAILED,
                     {"    Waiting for server response..."},
                     false,
                     1, // the verdict is the line's first piece; the rest is never read
                     true},
        hostile_case{"no_key_block",
                     {{act::send, upto_key + "\r\nno key today\r\n"}},
                     KESTRANE_STOPPED,
                     {"    Receiving server public key"},
                     true},
        hostile_case{"a_key_block_without_end_marker_on_an_open_line",
                     {{act::send, upto_key + begin_marker},
                      {act::send, std::string(64, 'A') + "\r\n", 2 * 1024 * 1024 / 66},
                      {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        -----BEGIN PGP PUBLIC KEY BLOCK-----",
                      "        Server public key block too long"}},
        hostile_case{"a_key_block_holding_the_authority_key",
                     {{act::send, upto_key + key_block("authority-in-block.asc")},
                      {act::read_request},
                      {act::send, "ACCEPTED 7\r\n"}},
                     KESTRANE_DONE,
                     {"        Verifying public key"},
                     false,
                     0,
                     true},
        hostile_case{"only_the_authority_key",
                     {{act::send, upto_key + key_block("authority.asc")}, {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Replacing public key on ring"}},
        // The ring already holds the genuine key: the stranger's must not displace it.
        hostile_case{"a_key_certified_by_an_untrusted_authority",
                     {{act::send, upto_key + key_block("untrusted-service.asc")}, {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Verifying public key", not_proven},
                     false,
                     0,
                     false,
                     true},
        hostile_case{"a_verdict_of_empty_lines_then_close",
                     {{act::send, upto_key + key_block("service.asc")},
                      {act::read_request},
                      {act::send, "\r\n", 1000}},
                     KESTRANE_STOPPED,
                     {"    Waiting for server response..."},
                     true,
                     0,
                     true},
        hostile_case{"reset_before_the_greeting",
                     {{act::send, "Welcome\r\n"}, {act::reset}},
                     KESTRANE_STOPPED,
                     {},
                     true},
        hostile_case{"reset_in_the_agency_list",
                     {{act::send, greeting + "Entity: AG-1\r\n"}, {act::reset}},
                     KESTRANE_STOPPED,
                     {"    Identifying agency SEC"},
                     true},
        hostile_case{"reset_in_the_key_block",
                     {{act::send, upto_key + begin_marker + "mDMEayVPchYJ\r\n"}, {act::reset}},
                     KESTRANE_STOPPED,
                     {"        -----BEGIN PGP PUBLIC KEY BLOCK-----"},
                     true},
        hostile_case{
            "reset_after_the_request",
            {{act::send, upto_key + key_block("service.asc")}, {act::read_request}, {act::reset}},
            KESTRANE_STOPPED,
            {"    Uploading"},
            true,
            0,
            true},
        hostile_case{"a_greeting_naming_the_local_user_id_with_a_strangers_key",
                     {{act::send, local_greeting + agencies + key_block("filer-stranger.asc")},
                      {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Replacing public key on ring",
                      "        Server key refused: UPZNMDC4 is the local user id"},
                     false,
                     0,
                     false,
                     true},
        hostile_case{"a_certified_key_naming_the_local_user_id",
                     {{act::send, local_greeting + agencies + key_block("filer-certified.asc")},
                      {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Server key refused: UPZNMDC4 is the local user id"},
                     false,
                     0,
                     false,
                     true,
                     {"second-authority.asc"}},
        // Trust that was given and then withdrawn.
        hostile_case{
            "a_certification_the_authority_revoked",
            {{act::send, upto_key + key_block("revoked-certification.asc")}, {act::keep_open}},
            KESTRANE_FAILED,
            {"        Verifying public key", not_proven},
            false,
            0,
            false,
            true,
            {"second-authority.asc"}},
        hostile_case{"an_authority_revoked_in_the_trust_file",
                     {{act::send, upto_key + key_block("second-service.asc")}, {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Verifying public key", not_proven},
                     false,
                     0,
                     false,
                     true,
                     {"revoked-authority.asc"}},
        hostile_case{
            "an_authority_expired_in_the_trust_file",
            {{act::send, upto_key + key_block("expired-authority-service.asc")}, {act::keep_open}},
            KESTRANE_FAILED,
            {"        Verifying public key", not_proven},
            false,
            0,
            false,
            true,
            {"expired-authority.asc"}},
        hostile_case{"a_revoked_service_key",
                     {{act::send, upto_key + key_block("revoked-service.asc")}, {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Verifying public key", not_proven},
                     false,
                     0,
                     false,
                     true,
                     {"second-authority.asc"}},
        hostile_case{"an_expired_service_key",
                     {{act::send, upto_key + key_block("expired-service.asc")}, {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Verifying public key", not_proven},
                     false,
                     0,
                     false,
                     true,
                     {"second-authority.asc"}},
        // Identities at a host met before.
        hostile_case{"another_certified_identity_at_a_pinned_host",
                     {{act::send, "KESTRANE: Other-Filing-Service\r\n" + agencies +
                                      key_block("other-certified.asc")},
                      {act::keep_open}},
                     KESTRANE_FAILED,
                     {"        Verifying public key", "        Service identity changed"},
                     false,
                     0,
                     false,
                     true,
                     {"second-authority.asc"},
                     "service.asc"},
        hostile_case{
            "a_rekeyed_service_certified_by_the_authority",
            {{act::send, upto_key + key_block("second-service.asc")},
             {act::read_request},
             {act::send, "ACCEPTED 7\r\n"}},
            KESTRANE_DONE,
            {"        Verifying public key", rekey_notice, "    Server response : ACCEPTED 7"},
            false,
            0,
            true,
            false,
            {"second-authority.asc"},
            "service.asc"},
        hostile_case{"reset_in_the_verdict",
                     {{act::send, upto_key + key_block("service.asc")},
                      {act::read_request},
                      {act::send, "\r\nACCEP"},
                      {act::reset}},
                     KESTRANE_STOPPED,
                     {"    Waiting for server response..."},
                     true,
                     0,
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading 10 MB of lines before the greeting holds only a line at a time.
TEST_F(hostile_service, lines_before_the_greeting_take_no_memory_with_them) {
    long growth = -1;
    serve_script([&](int peer) {
        send_all(peer, long_line); // the client is connected and reading
        const long before = resident_bytes();
        for (std::size_t i = 0; i < ten_mb_of_lines; ++i) send_all(peer, long_line);
        send_all(peer, one_mb_line);
        growth = resident_bytes() - before;
    });
    EXPECT_EQ(upload_file(sb().write("q9.pdp", "x\n").c_str(), nullptr, nullptr), KESTRANE_STOPPED);
    finish();
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, 4L * 1024 * 1024) << "the lines are being kept";
}

// The pin is the agency's: another certified identity is refused at every
// spelling of the pinned host, before anything is sent, and a re-key the
// authority certified is taken at any of them.
TEST_F(hostile_service, the_pin_holds_for_the_agency_at_every_spelling_of_its_host) {
    trust_also({"second-authority.asc"});
    know_the_genuine_service();
    const auto filing = sb().write("q9.pdp", "line one\n");
    const auto at = [this](const std::string& spelling) {
        const std::string pinned = INI.TCPHost;
        const std::string port = pinned.substr(pinned.rfind(':'));
        initialize_parameter(TCPHOST, (spelling + port).c_str());
    };
    for (const std::string spelling :
         {"127.0.0.1", "LOCALHOST", "127.1", "127.0.0.01", "[::ffff:127.0.0.1]"}) {
        SCOPED_TRACE(spelling);
        captured::clear();
        sent.clear();
        play({{act::send,
               "KESTRANE: Other-Filing-Service\r\n" + agencies + key_block("other-certified.asc")},
              {act::keep_open}});
        pin_host("service.asc"); // at 127.0.0.1 and the port the peer listens on
        at(spelling);
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_FAILED);
        finish();
        EXPECT_TRUE(in_order({"        Verifying public key", "        Service identity changed"}))
            << ::testing::PrintToString(captured::messages);
        EXPECT_TRUE(sent.empty());
    }
    captured::clear();
    play({{act::send, upto_key + key_block("second-service.asc")},
          {act::read_request},
          {act::send, "ACCEPTED 7\r\n"}});
    pin_host("service.asc");
    at("127.1");
    EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_DONE);
    finish();
    EXPECT_TRUE(in_order({rekey_notice, "    Server response : ACCEPTED 7"}))
        << ::testing::PrintToString(captured::messages);
}

// Sends `bytes` over and over (one byte a second when `trickle`) until the
// client ends the line, or a minute passes: far past every limit under test.
// Whether the client ended it.
bool send_until_closed(int peer, const std::string& bytes, bool trickle) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        if (!trickle) {
            if (::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) <= 0) return true;
            continue;
        }
        for (const char c : bytes) {
            if (::send(peer, &c, 1, MSG_NOSIGNAL) <= 0) return true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    return false;
}

// Peers that never finish: each is stopped by the limit its line names, with
// result 2 and at most one truncation box, well before the peer gives up.
TEST_F(hostile_service, a_peer_that_never_finishes_is_stopped_by_its_limit) {
    const std::string opening_line = "    Stopped: the service's opening (greeting to proven key) "
                                     "took longer than 2 s (setting OpeningTimeout)";
    const std::string conversation_line =
        "    Stopped: the conversation took longer than its limit";
    const std::string long_lines_line =
        "    Stopped: the service sent more than 16 over-long lines";
    const struct {
        const char* name;
        std::string before; // sent first, whole
        bool read_request;  // then the request is read
        std::string endless;
        bool trickle;
        std::string told; // the start of the line that stopped it
        int truncations;
    } cases[] = {
        {"endless lines before the greeting", "", false, "Welcome\r\n", false, opening_line, 0},
        {"endless bytes without a line end", "", false, std::string(65536, 'x'), false,
         opening_line, 1},
        {"endless over-long lines", "", false, std::string(40000, 'y') + "\r\n", false,
         long_lines_line, 1},
        {"one byte a second in the greeting", "", false, greeting, true, opening_line, 0},
        {"one byte a second in the key block", upto_key + begin_marker, false, "mDMEayVPchYJ\r\n",
         true, opening_line, 0},
        {"endless empty lines for a verdict", upto_key + key_block("service.asc"), true, "\r\n",
         false, conversation_line, 0},
        {"one byte a second in the verdict", upto_key + key_block("service.asc"), true,
         "ACCEPTED 7\r\n", true, conversation_line, 0},
    };
    know_the_genuine_service();
    const auto filing = sb().write("q9.pdp", "line one\nline two\n");
    LIMITS.OpeningTimeout = 2;
    LIMITS.IdleTimeout = 2; // the conversation may last 4 s and a little
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        sent.clear();
        bool client_ended_it = false;
        serve_script([&](int peer) {
            send_all(peer, c.before);
            if (c.read_request) sent = read_until(peer, end_marker);
            client_ended_it = send_until_closed(peer, c.endless, c.trickle);
        });
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_STOPPED);
        finish();
        EXPECT_TRUE(client_ended_it) << "the peer gave up first";
        bool found = false;
        for (const auto& m : captured::messages) found = found || m.rfind(c.told, 0) == 0;
        EXPECT_TRUE(found) << ::testing::PrintToString(captured::messages);
        EXPECT_EQ(shown("(Input line truncated.)"), c.truncations);
        EXPECT_EQ(scratch_files_left(), std::vector<std::string>{});
    }
}

// Control characters in what an unproven peer sends reach neither the
// transcript nor the journal raw.
TEST_F(hostile_service, control_characters_from_the_peer_are_shown_escaped) {
    know_the_genuine_service();
    const auto filing = sb().write("q9.pdp", "line one\n");
    const std::string title = "\x1b]0;owned\x07";
    const std::string key = key_block("service.asc");
    const struct {
        const char* name;
        std::string peer;
        std::string shown; // a transcript line, exactly
    } cases[] = {
        {"in the greeting", "KESTRANE: Evil" + title + "\x9b" + "2J\r\n" + agencies + key,
         "        Evil\\x1b]0;owned\\x07\\x9b2J"},
        {"in the key block's marker",
         upto_key + "-----BEGIN PGP PUBLIC KEY BLOCK-----\x1b[2J\xc2\x9b\r\n" +
             key.substr(begin_marker.size()),
         "        -----BEGIN PGP PUBLIC KEY BLOCK-----\\x1b[2J\\xc2\\x9b"},
        {"in the verdict", opening() + "", "    Server response : ACCEPTED 7\\x1b[31m\\x08\tred"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        const bool verdict = std::string(c.name) == "in the verdict";
        serve_script([&](int peer) {
            send_all(peer, c.peer);
            sent = read_until(peer, end_marker);
            if (verdict) send_all(peer, "ACCEPTED 7\x1b[31m\x08\tred\r\n");
        });
        upload_file(filing.c_str(), nullptr, nullptr);
        finish();
        EXPECT_NE(std::find(captured::messages.begin(), captured::messages.end(), c.shown),
                  captured::messages.end())
            << ::testing::PrintToString(captured::messages);
        const auto raw = [](const std::string& text) {
            return std::any_of(text.begin(), text.end(), [](char ch) {
                const auto u = static_cast<unsigned char>(ch);
                return (u < 0x20 && u != '\t' && u != '\n') || u == 0x7f || u == 0x9b;
            });
        };
        for (const auto& m : captured::messages) EXPECT_FALSE(raw(m)) << m;
        // The journal's newest row: its transcript and verdict.
        struct seen {
            std::string transcript, verdict;
        } row;
        ASSERT_EQ(kestrane_journal_list(
                      nullptr, nullptr, nullptr, 1,
                      [](void* context, const kestrane_journal_entry* e) {
                          *static_cast<seen*>(context) = {e->transcript, e->verdict};
                          return 0;
                      },
                      &row),
                  1);
        EXPECT_NE(row.transcript.find(c.shown.substr(c.shown.find_first_not_of(' '))),
                  std::string::npos)
            << row.transcript;
        EXPECT_FALSE(raw(row.transcript));
        EXPECT_FALSE(raw(row.verdict)) << row.verdict;
    }
}

// Downloads whose file the destination cannot take, or that is cut off: the
// destination and its backup stay as they were.
class hostile_download : public protocol_test {
  protected:
    void SetUp() override {
        protocol_test::SetUp();
        pgp_km prepared(true);
        local_key = local_public_key();
    }
    std::string message(const std::string& text, const message_options& options = {}) {
        return read_file(
            make_message(text, local_key, data_file("service-secret.asc"), "message.asc", options));
    }
    fs::path local_key;
};

TEST_F(hostile_download, a_destination_that_cannot_be_written_keeps_what_was_there) {
    const fs::path folder = sb().root() / "reports";
    fs::create_directories(folder);
    const fs::path destination = folder / "budget.txt";
    std::ofstream(destination) << "current\n";
    std::ofstream(destination.string() + ".~") << "previous\n";
    const fs::path blocked = sb().root() / "not-a-folder";
    std::ofstream(blocked) << "a file where a folder should be\n";

    const struct {
        const char* name;
        fs::path path;
        std::vector<step> peer;
    } cases[] = {
        {"a file where the folder should be",
         blocked / "budget.txt",
         {{act::send, opening()}, {act::read_request}, {act::send, "OK\r\n" + message("new\n")}}},
        {"the file cut off by a reset",
         destination,
         {{act::send, opening()},
          {act::read_request},
          {act::send, "OK\r\n" + message("new\n").substr(0, 200)},
          {act::reset}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto attempt = [&] {
            captured::clear();
            serve_script([&, peer_steps = c.peer](int peer) {
                for (const auto& s : peer_steps) {
                    if (s.what == act::send) send_all(peer, s.bytes);
                    if (s.what == act::read_request) sent = read_until(peer, end_marker);
                    if (s.what == act::reset) reset_connection(peer);
                }
            });
            EXPECT_NE(download_file("budget.txt", c.path.c_str()), KESTRANE_DONE);
            finish();
        };
        attempt(); // see above: the second attempt shows a lost descriptor
        const int descriptors = open_descriptor_count();
        attempt();
        EXPECT_FALSE(captured::boxes.empty());
        EXPECT_EQ(read_file(destination), "current\n");
        EXPECT_EQ(read_file(destination.string() + ".~"), "previous\n");
        EXPECT_EQ(open_descriptor_count(), descriptors) << descriptor_listing();
        EXPECT_EQ(scratch_files_left(), std::vector<std::string>{});
        std::vector<std::string> in_folder;
        for (const auto& e : fs::directory_iterator(folder))
            in_folder.push_back(e.path().filename().string());
        std::sort(in_folder.begin(), in_folder.end());
        EXPECT_EQ(in_folder, (std::vector<std::string>{"budget.txt", "budget.txt.~"}));
    }
}

// A service that names the local user id cannot plant its key for the
// filer's downloads: the next request to the genuine service still carries
// the filer's own key, as GnuPG, playing that service, finds.
TEST_F(hostile_service, a_planted_local_key_is_never_sent_to_the_genuine_service) {
    pgp_km prepared(true);
    const std::string own = fingerprints_in(local_public_key()).at(0);
    play({{act::send, local_greeting + agencies + key_block("filer-stranger.asc")},
          {act::keep_open}});
    EXPECT_EQ(upload_file(sb().write("q9.pdp", "x\n").c_str(), nullptr, nullptr), KESTRANE_FAILED);
    finish();

    serve_script([this](int peer) {
        send_all(peer, opening());
        sent = read_until(peer, end_marker);
        send_all(peer, "NO SUCH FILE\r\n");
    });
    EXPECT_EQ(download_file("budget.txt", (sb().root() / "budget.txt").c_str()), KESTRANE_FAILED);
    finish();
    const std::string request = opened_request();
    const auto block = request.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
    ASSERT_NE(block, std::string::npos) << request;
    EXPECT_EQ(fingerprints_in(sb().write("sent-key.asc", request.substr(block))),
              std::vector<std::string>{own});
}

// Signed answers that are not the answer to this request, and answers too
// large to take: each is refused with its reason, the destination untouched.
// The first row, bound to its request, shows that each refusal comes from
// the check it names.
TEST_F(hostile_download, an_answer_not_bound_to_its_request_installs_nothing) {
    // A service key made long ago, so that it can have signed a day ago.
    {
        std::ofstream trust(sb().root() / "trusted-keys.asc", std::ios::app);
        trust << read_file(data_file("second-authority.asc"));
    }
    prepare_keyrings_again();
    pgp_km prepared(true);
    const fs::path destination = sb().root() / "budget.txt";
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    const std::string two_mb_of_noise = [] {
        std::string text;
        uint32_t x = 12345;
        for (int i = 0; i < 2 * 1024 * 1024; ++i) {
            x = x * 1103515245 + 12345;
            text += static_cast<char>('a' + (x >> 16) % 26);
        }
        return text;
    }();
    const struct {
        const char* name;
        std::string content;
        message_options options;
        int32_t max_mb;
        int16_t result;
        std::string told; // the start of the last line of the transcript
    } cases[] = {
        {"named as requested and signed now",
         "new\n",
         {"budget.txt", now, false},
         4096,
         KESTRANE_DONE,
         "    Server response : OK"},
        {"another file name inside the message",
         "new\n",
         {"salaries.txt", now, false},
         4096,
         KESTRANE_FAILED,
         "        Download refused: the file inside the message is named \"salaries.txt\", "
         "not \"budget.txt\" as requested"},
        {"an old signed file sent again",
         "new\n",
         {"budget.txt", now - 25 * 3600, false},
         4096,
         KESTRANE_FAILED,
         "        Download refused: signed "},
        {"larger than the bound over the line",
         two_mb_of_noise,
         {"budget.txt", now, false},
         1,
         KESTRANE_FAILED,
         "        Download stopped: larger than the limit of 1 MiB"},
        {"small on the line but larger once unpacked",
         std::string(3 * 1024 * 1024, 'z'),
         {"budget.txt", now, true},
         1,
         KESTRANE_FAILED,
         "        Download stopped: larger than the limit of 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(destination) << "current\n";
        fs::remove(destination.string() + ".~");
        captured::clear();
        LIMITS.MaxDownloadMB = c.max_mb;
        const std::string answer =
            "OK\r\n" +
            read_file(make_message(c.content, local_key, data_file("second-service-secret.asc"),
                                   "message.asc", c.options));
        serve_script([&](int peer) {
            send_all(peer, opening("second-service.asc"));
            sent = read_until(peer, end_marker);
            send_all(peer, answer);
        });
        EXPECT_EQ(download_file("budget.txt", destination.c_str()), c.result);
        finish();
        if (c.result == KESTRANE_DONE) {
            EXPECT_EQ(read_file(destination), c.content);
            continue;
        }
        EXPECT_EQ(read_file(destination), "current\n");
        EXPECT_FALSE(fs::exists(destination.string() + ".~"));
        bool found = false;
        for (const auto& m : captured::messages) found = found || m.rfind(c.told, 0) == 0;
        EXPECT_TRUE(found) << ::testing::PrintToString(captured::messages);
        EXPECT_EQ(scratch_files_left(), std::vector<std::string>{});
    }
}

} // namespace
