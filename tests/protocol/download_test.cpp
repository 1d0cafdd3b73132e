// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The download exchange: the request the service receives, the go-ahead, and
// what is installed at the destination (and what is not).
#include "pgp/key_manager.h"
#include "protocol_fixture.h"
#include "wait.h"

#include <fstream>

namespace {

using namespace kestrane;
using namespace kestrane::test;
namespace fs = std::filesystem;

class download_test : public protocol_test {
  protected:
    void SetUp() override {
        protocol_test::SetUp();
        pgp_km prepared(true); // the local key pair exists before the service answers
        local_key = local_public_key();
        destination = sb().root() / "inbox" / "budget.txt";
        fs::create_directories(destination.parent_path());
    }
    // Serves one download that answers `answer` and then sends `file`.
    int16_t download(const std::string& answer, const std::string& file) {
        serve(opening(), answer + file);
        const int16_t result = download_file("budget.txt", destination.c_str());
        finish();
        return result;
    }
    std::string message(const std::string& text, const char* signer = "service-secret.asc") {
        return read_file(make_message(text, local_key, data_file(signer)));
    }

    fs::path local_key, destination;
};

TEST_F(download_test, the_request_names_the_file_and_carries_the_local_key) {
    // A password asks for the filer's own files and travels with the filer's
    // id; without one neither line names anybody, though FilerID is set.
    const struct {
        const char* password;
        const char* filer_lines;
    } cases[] = {
        {"open sesame", "FilerID: ACME-7\r\nFilerPassword: open sesame\r\n"},
        {"", "FilerID: \r\nFilerPassword: \r\n"},
    };
    std::string key;
    for (const char c : read_file(local_key)) {
        if (c == '\r') continue;
        if (c == '\n') key += '\r';
        key += c;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filer_lines);
        initialize_parameter(FILERPASSWD, c.password);
        ASSERT_EQ(download("OK\r\n", message("budget 2027\n")), KESTRANE_DONE);
        const std::string request = opened_request();
        const std::string header = std::string("Entity: SEC\r\n") + c.filer_lines +
                                   "FileReq: GET budget.txt\r\nBinaryDownload\r\n"
                                   "KeyUser: " +
                                   PGPKM.PGPuser + "\r\n\r\n";
        EXPECT_EQ(request.substr(0, header.size()), header);
        EXPECT_EQ(request.substr(header.size()), key);
        // Only the encrypted request goes over the line, and no scratch file
        // keeps the plain one.
        EXPECT_EQ(sent.find("open sesame"), std::string::npos);
        EXPECT_TRUE(scratch_files_left().empty());
    }
}

TEST_F(download_test, a_granted_download_is_installed_and_the_old_file_kept_beside_it) {
    ASSERT_EQ(download("\r\nOK, sending\r\n", message("first\n")), KESTRANE_DONE);
    EXPECT_EQ(read_file(destination), "first\n");
    EXPECT_FALSE(fs::exists(destination.string() + ".~"));
    ASSERT_EQ(download("OK\r\n", message("second\n")), KESTRANE_DONE);
    EXPECT_EQ(read_file(destination), "second\n");
    EXPECT_EQ(read_file(destination.string() + ".~"), "first\n");
    EXPECT_TRUE(scratch_files_left().empty());
}

TEST_F(download_test, the_message_is_decrypted_as_it_arrives_without_a_scratch_copy) {
    // RNP reads a few hundred kilobytes ahead before it writes: half of this
    // message is well beyond that.
    const std::string plain(1 << 20, 'r');
    const std::string whole = message(plain + "\n");
    bool arriving = false;
    std::vector<std::string> scratch_while_arriving;
    serve_script([&](int peer) {
        send_all(peer, opening());
        sent = read_until(peer, end_marker);
        send_all(peer, "OK\r\n" + whole.substr(0, whole.size() / 2));
        // Plain text reaches the staging file beside the destination while
        // the rest of the message is still to come; at that moment nothing
        // of it is in the scratch folder.
        arriving = wait_until([&] {
            for (const auto& entry : fs::directory_iterator(destination.parent_path()))
                if (entry.path() != destination && fs::file_size(entry.path()) > 0) return true;
            return false;
        });
        scratch_while_arriving = scratch_files_left();
        send_all(peer, whole.substr(whole.size() / 2));
    });
    ASSERT_EQ(download_file("budget.txt", destination.c_str()), KESTRANE_DONE);
    finish();
    EXPECT_TRUE(arriving) << "no plain text beside the destination within " << event_limit.count()
                          << " ms of the first half of the message";
    EXPECT_EQ(scratch_while_arriving, std::vector<std::string>{});
    EXPECT_EQ(read_file(destination), plain + "\n");
}

TEST_F(download_test, a_refused_or_untrustworthy_answer_leaves_the_destination_alone) {
    std::ofstream(destination) << "kept\n";
    const std::string whole = message("cut off\n");
    const struct {
        const char* name;
        std::string answer;
        std::string file;
    } cases[] = {
        {"no OK", "ok, but no\r\n", message("never\n")},
        {"denied", "DENIED: no such file\r\n", ""},
        {"signed by another key", "OK\r\n", message("forged\n", "other-secret.asc")},
        {"not a message", "OK\r\n", "garbage instead of an armoured message\r\n"},
        {"cut off half way", "OK\r\n", whole.substr(0, whole.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download(c.answer, c.file), KESTRANE_FAILED);
        EXPECT_EQ(read_file(destination), "kept\n");
        EXPECT_FALSE(fs::exists(destination.string() + ".~"));
        EXPECT_TRUE(scratch_files_left().empty());
        // Nor is a staging file left beside the destination.
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(destination.parent_path()))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"budget.txt"});
    }
}

} // namespace
