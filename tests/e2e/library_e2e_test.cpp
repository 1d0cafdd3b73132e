// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The transfer library in this process as the filer's side, kestrane-service
// as a separate process as the agency's: whole conversations over loopback
// TCP and over a modem line on a pseudo-terminal, with real keyrings, the
// service's own authority as the trusted key, and every wait bounded.
#include "e2e_fixture.h"
#include "engine/filing_text.h"
#include "platform/program_path.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace kestrane;
using namespace kestrane::test;

class over_each_line : public e2e_test, public ::testing::WithParamInterface<line_kind> {};

TEST_P(over_each_line, an_accepted_upload_is_stored_as_the_normalised_filing) {
    serve(GetParam());
    // CR LF and bare LF line ends, lone CRs (old Mac line ends), an empty
    // line, a tab, a form feed and bytes above 0x7F, a 40000-character line
    // (two pieces) and no final line feed.
    const std::string long_line(40000, 'L');
    const std::string odd_bytes = "tab\t\f \xe9t\xe9\n";
    const auto filing = sb().write("q4.pdp", "<FILING>\r\nline two\nmid\rkept\n\nA\rB\rC\r" +
                                                 odd_bytes + long_line + "\nlast");
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    const std::string normalised = "<FILING>\r\nline two\r\nmid\r\nkept\r\n\r\nA\r\nB\r\nC\r\n" +
                                   odd_bytes.substr(0, odd_bytes.size() - 1) + "\r\n" +
                                   long_line.substr(0, 32766) + "\r\n" + long_line.substr(32766) +
                                   "\r\nlast\r\n";
    const auto stored = service->stored_filing(verdict());
    ASSERT_TRUE(stored) << verdict();
    EXPECT_EQ(*stored, normalised);
    ASSERT_TRUE(wait_for_text(service->dir() / "service.log", "accepted"));
    EXPECT_EQ(service->log().find(e2e_password), std::string::npos);
}

TEST_P(over_each_line, a_download_is_installed_and_the_earlier_file_kept_as_backup) {
    serve(GetParam());
    // Bytes that only a byte-exact path keeps: NULs, 0xFF, lone CRs, no final LF.
    const std::string first = std::string("budget 2027\r\n") + std::string(5000, '\0') + "\xff\r";
    const std::string second = "revised\n";
    std::ofstream(service->outbox() / "budget.txt", std::ios::binary) << first;
    const fs::path local = sb().root() / "got" / "budget.txt";
    fs::create_directories(local.parent_path());
    std::ofstream(local, std::ios::binary) << "mine\n";

    ASSERT_EQ(download("budget.txt", local), KESTRANE_DONE) << verdict();
    EXPECT_EQ(verdict(), "OK");
    EXPECT_EQ(read_file(local), first);
    EXPECT_EQ(read_file(local.string() + ".~"), "mine\n");

    std::ofstream(service->outbox() / "budget.txt", std::ios::binary | std::ios::trunc) << second;
    ASSERT_EQ(download("budget.txt", local), KESTRANE_DONE) << verdict();
    EXPECT_EQ(read_file(local), second);
    EXPECT_EQ(read_file(local.string() + ".~"), first);
}

TEST_P(over_each_line, empty_files_travel_both_ways) {
    serve(GetParam());
    const auto filing = sb().write("empty.pdp", "");
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    EXPECT_EQ(service->stored_filing(verdict()), "");
    std::ofstream(service->outbox() / "empty.txt").flush();
    const fs::path local = sb().root() / "empty.txt";
    ASSERT_EQ(download("empty.txt", local), KESTRANE_DONE) << verdict();
    EXPECT_TRUE(fs::exists(local));
    EXPECT_EQ(read_file(local), "");
}

INSTANTIATE_TEST_SUITE_P(lines, over_each_line, ::testing::Values(line_kind::tcp, line_kind::modem),
                         [](const auto& info) {
                             return info.param == line_kind::tcp ? "tcp" : "modem";
                         });

// What the service records of a filing is what it read from the client's
// header: every optional line must survive the trip, and only when set.
TEST_F(e2e_test, the_service_reads_every_header_line_the_client_writes) {
    serve(line_kind::tcp);
    const auto filing = sb().write("q4.pdp", "x\n");
    const auto details = [&](const std::string& verdict) {
        return read_file(service->inbox() / (verdict.substr(9) + ".txt"));
    };
    initialize_parameter(FILERFAX, "555-0100");
    initialize_parameter(FILEREMAIL, "filer@acme.example");
    initialize_parameter(SUPERID, "2026-0001");
    INI.UpgradeCheck = "3.1";
    const int16_t md5 = 1;
    ASSERT_EQ(checked([&] { return upload_file(filing.c_str(), nullptr, &md5); }), KESTRANE_DONE)
        << verdict();
    // MD5 ("x\n") = 401b30e3b8b5d629635a5c613cdb7919
    EXPECT_EQ(details(verdict()), "Receipt: " + verdict().substr(9) +
                                      "\nEntity: SEC\nFilerID: ACME-7\nBytes: 3\n"
                                      "MD5: 401b30e3b8b5d629635a5c613cdb7919\nFilerFAX: 555-0100\n"
                                      "FilerEmail: filer@acme.example\nSuperID: 2026-0001\n"
                                      "UpgradeCheck: 3.1\n");

    // An empty upgrade text still travels; the empty fields do not.
    initialize_parameter(FILERFAX, "");
    initialize_parameter(FILEREMAIL, "");
    initialize_parameter(SUPERID, "");
    INI.UpgradeCheck = "";
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    INI.UpgradeCheck = nullptr;
    EXPECT_EQ(details(verdict()), "Receipt: " + verdict().substr(9) +
                                      "\nEntity: SEC\nFilerID: ACME-7\nBytes: 3\nUpgradeCheck: \n");
}

// A re-keyed service (a new key under the same user id, from a new
// authority that the filer now trusts): the old key on the ring must give
// way, and the upload must be readable by the new key alone.
TEST_F(e2e_test, a_service_with_a_new_key_is_proven_and_used_afresh) {
    const auto filing = sb().write("q4.pdp", "first\n");
    serve(line_kind::tcp);
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    service = std::make_unique<live_service>(sb().root() / "svc-rekeyed");
    sb().setenv("KESTRANE_TRUSTED_KEYS", service->trust_file().c_str());
    prepare_keyrings_again(); // as a new run of the host would
    serve(line_kind::tcp);
    captured::clear();
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    EXPECT_EQ(service->stored_filing(verdict()), "first\r\n");
}

// Filing again with the same service writes none of the filer's key files:
// the service key, its pin and the receipt's signer are written when they
// change, not every run. A re-keyed service changes the key and the pin at once.
TEST_F(e2e_test, filing_again_with_the_same_service_rewrites_no_key_or_pin) {
    const fs::path rings = fs::path(PGPKM.pubring).parent_path();
    const std::vector<fs::path> files{PGPKM.pubring, platform::keyring_folder() + "known-services",
                                      rings / "receipt-signers.gpg"};
    // Every write renames a new file into place: a new inode and change time.
    const auto inodes = [&] {
        std::vector<std::string> found;
        for (const auto& file : files) {
            struct stat st {};
            found.push_back(::stat(file.c_str(), &st) != 0
                                ? ""
                                : std::to_string(st.st_ino) + "@" +
                                      std::to_string(st.st_ctim.tv_sec) + "." +
                                      std::to_string(st.st_ctim.tv_nsec));
        }
        return found;
    };
    serve(line_kind::tcp);
    const auto filing = sb().write("q4.pdp", "first\n");
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    const auto first = inodes();
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_NE(first[i], "") << files[i];

    prepare_keyrings_again(); // as a new run of the host would
    sb().write("q4.pdp", "second\n");
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    EXPECT_EQ(inodes(), first);

    service = std::make_unique<live_service>(sb().root() / "svc-rekeyed");
    sb().setenv("KESTRANE_TRUSTED_KEYS", service->trust_file().c_str());
    prepare_keyrings_again();
    serve(line_kind::tcp);
    sb().write("q4.pdp", "third\n");
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    const auto rekeyed = inodes();
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_NE(rekeyed[i], first[i]) << files[i];
}

TEST_F(e2e_test, the_service_is_reached_over_ipv6_loopback) {
    const std::string host = service->serve_tcp("[::1]:0");
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    initialize_parameter(TCPHOST, host.c_str());
    const auto filing = sb().write("q4.pdp", "over v6\n");
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    EXPECT_EQ(service->stored_filing(verdict()), "over v6\r\n");
}

TEST_F(e2e_test, a_wrong_password_fails_with_the_service_reason_in_the_transcript) {
    serve(line_kind::tcp);
    filer_password = "not the password";
    const auto filing = sb().write("q4.pdp", "x\n");
    EXPECT_EQ(upload(filing), KESTRANE_FAILED);
    EXPECT_EQ(verdict(), "REFUSED: unknown filer or wrong password");
    EXPECT_TRUE(files_under(service->inbox()).empty());
}

TEST_F(e2e_test, openings_that_end_before_the_client_sends_anything) {
    const auto filing = sb().write("q4.pdp", "x\n");
    const struct {
        const char* name;
        const char* agency;
        bool other_authority;
        const char* last_step;
    } cases[] = {
        {"agency not listed", "IRS9", false, "    Identifying agency IRS9"},
        // The service agency id in another letter case is another agency.
        {"agency in another case", "sec", false, "    Identifying agency sec"},
        {"service key not certified by the trusted authority", "SEC", true,
         "        Server key not proven: no valid certification by a trusted authority, or the "
         "key is revoked or expired"},
    };
    serve(line_kind::tcp);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        initialize_parameter(AGENCYID, c.agency);
        sb().setenv("KESTRANE_TRUSTED_KEYS", c.other_authority ? data_file("authority.asc").c_str()
                                                               : service->trust_file().c_str());
        prepare_keyrings_again(); // the trusted key is read when the rings are prepared
        EXPECT_EQ(upload(filing), KESTRANE_FAILED);
        EXPECT_EQ(captured::messages.back(), c.last_step);
        EXPECT_TRUE(captured::boxes.empty());
    }
    EXPECT_TRUE(files_under(service->inbox()).empty());
}

TEST_F(e2e_test, a_name_outside_the_outbox_is_refused_and_the_local_file_untouched) {
    serve(line_kind::tcp);
    const fs::path local = sb().root() / "kept.txt";
    std::ofstream(local) << "kept\n";
    for (const char* name : {"../service.ini", "../private/service-secret.asc", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(download(name, local), KESTRANE_FAILED);
        EXPECT_EQ(verdict(), "REFUSED: no such file");
        EXPECT_FALSE(transcript_has("    Downloading"));
        EXPECT_EQ(read_file(local), "kept\n");
        EXPECT_FALSE(fs::exists(local.string() + ".~"));
    }
}

// Changes the filing once the upload is under way: at its first progress
// count, when its request has begun to leave but the end of the filing is
// still to be read.
struct change_under_way {
    static inline std::function<void()> change;
    static inline kestrane_text_hook forward = nullptr;
    static void on_progress(const char* count) {
        if (count != nullptr && change) std::exchange(change, nullptr)();
        forward(count);
    }
    static void arm(std::function<void()> what) {
        change = std::move(what);
        if (INI.progress_callback != on_progress) forward = INI.progress_callback;
        INI.progress_callback = on_progress;
    }
};

// A filing changed while it is sent is not the one the client looked at
// before it connected (whose digests its header and its journal row carry):
// the request is cut before its end marker, so the service files nothing,
// and the transcript says why.
TEST_F(e2e_test, a_filing_changed_while_it_is_sent_is_cut_off_and_nothing_is_filed) {
    serve(line_kind::tcp);
    // 4 MB of random letters, which hardly compress: the request is well
    // under way long before the end of the filing is read.
    std::mt19937 random(11);
    std::string text;
    while (text.size() < 4 * 1024 * 1024) {
        for (int i = 0; i < 72; ++i) text += static_cast<char>('a' + random() % 26);
        text += '\n';
    }
    const off_t near_end = static_cast<off_t>(text.size() - 20);
    const std::string changed =
        "    Stopped: the filing changed while it was being sent, so the request was cut off "
        "before its end and the service files nothing; send it again once it is complete";
    const struct {
        const char* name;
        std::function<void(int fd)> change;
        std::string reported;
    } cases[] = {
        {"a letter changed in place", [&](int fd) { ::pwrite(fd, "#", 1, near_end); }, changed},
        {"a line added", [&](int fd) { ::pwrite(fd, "more\n", 5, near_end + 20); }, changed},
        {"cut short", [&](int fd) { ::ftruncate(fd, near_end); }, changed},
        {"a NUL written in", [&](int fd) { ::pwrite(fd, "", 1, near_end); },
         "    " + non_text_message({0x00, static_cast<unsigned long long>(near_end)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        const auto filing = sb().write("q4.pdp", text);
        change_under_way::arm([&] {
            const int fd = ::open(filing.c_str(), O_WRONLY | O_CLOEXEC);
            c.change(fd);
            ::close(fd);
        });
        EXPECT_EQ(upload(filing), KESTRANE_FAILED);
        EXPECT_FALSE(change_under_way::change) << "the upload never got under way";
        EXPECT_TRUE(transcript_has(c.reported)) << ::testing::PrintToString(captured::messages);
        EXPECT_FALSE(transcript_has("    Waiting for server response..."));
        EXPECT_EQ(newest_state(), "failed");
    }
    EXPECT_TRUE(files_under(service->inbox()).empty());
    // An unchanged filing goes as ever.
    captured::clear();
    ASSERT_EQ(upload(sb().write("q4.pdp", text)), KESTRANE_DONE) << verdict();
    EXPECT_EQ(newest_state(), "accepted");
}

class modem_refusal : public e2e_test, public ::testing::WithParamInterface<const char*> {};

TEST_P(modem_refusal, ends_the_conversation_as_a_failure) {
    serve(line_kind::modem, GetParam());
    const auto filing = sb().write("q4.pdp", "x\n");
    EXPECT_EQ(upload(filing), KESTRANE_FAILED);
    EXPECT_TRUE(transcript_has(std::string("    ") + GetParam()));
    EXPECT_FALSE(transcript_has("    Identifying KESTRANE service"));
}

INSTANTIATE_TEST_SUITE_P(words, modem_refusal, ::testing::Values("BUSY", "NO CARRIER"),
                         [](const auto& info) {
                             return std::string(info.param) == "BUSY" ? "busy" : "no_carrier";
                         });

// The service dies after the client's connect has been queued and before it
// has written its greeting: the client sees the connection reset.
service_process* dying_service = nullptr;
void kill_at_identify(const char* text) {
    captured::messages.emplace_back(text);
    if (dying_service != nullptr && std::string(text) == "    Identifying KESTRANE service") {
        dying_service->kill_now();
        dying_service = nullptr;
    }
}

TEST_F(e2e_test, a_service_that_stops_during_the_opening_stops_the_transfer) {
    serve(line_kind::tcp);
    ASSERT_EQ(::kill(service->process()->pid(), SIGSTOP), 0); // accepts nothing from now on
    dying_service = service->process();
    INI.message_callback = kill_at_identify;
    const auto filing = sb().write("q4.pdp", "x\n");
    EXPECT_EQ(upload(filing), KESTRANE_STOPPED);
    dying_service = nullptr;
    EXPECT_FALSE(captured::boxes.empty()); // the connection's error box
    EXPECT_FALSE(transcript_has("    Preparing to upload"));
    EXPECT_TRUE(files_under(service->inbox()).empty());
}

} // namespace
