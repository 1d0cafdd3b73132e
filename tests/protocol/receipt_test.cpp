// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The signed receipt after an accepted verdict, from a scripted service whose
// receipts GnuPG signs, and the journal row each way a transfer can end.
#include "journal/journal.h"
#include "pgp/toolkit.h"
#include "process.h"
#include "protocol_fixture.h"

#include <algorithm>
#include <sys/socket.h>

namespace {

using namespace kestrane;
using namespace kestrane::test;
namespace fs = std::filesystem;

// The scripted service's key announces nothing, so the client reads a
// receipt only when one is required: these tests require it.
class receipt_test : public protocol_test {
  protected:
    void SetUp() override {
        protocol_test::SetUp();
        kestrane_set_require_receipt(1);
    }
    void TearDown() override {
        kestrane_set_require_receipt(0);
        run_process({"/usr/bin/gpgconf", "--homedir=" + gpg_home().string(), "--kill", "all"});
        protocol_test::TearDown();
    }
    fs::path gpg_home() { return sb().root() / "gnupg"; }
    process_result gpg(std::vector<std::string> args, const std::string& input = {}) {
        fs::create_directories(gpg_home());
        fs::permissions(gpg_home(), fs::perms::owner_all);
        args.insert(args.begin(),
                    {"/usr/bin/gpg", "--homedir=" + gpg_home().string(), "--batch", "--quiet",
                     "--yes", "--pinentry-mode", "loopback", "--passphrase", ""});
        return run_process(args, {}, input);
    }
    // `text` clear-signed by GnuPG with the secret key in `secret_file`.
    std::string clearsign(const std::string& text, const std::string& secret_file) {
        const fs::path key = data_file(secret_file);
        EXPECT_EQ(gpg({"--import", key.string()}).status, 0);
        const auto signed_text =
            gpg({"--local-user", fingerprints_in(key).at(0), "--clearsign"}, text);
        EXPECT_EQ(signed_text.status, 0) << signed_text.err;
        return signed_text.out;
    }
    std::vector<journal::entry> rows() {
        std::string notice;
        auto db = journal::database::open(
            (fs::path(PGPKM.pubring).parent_path() / "journal.db").string(), notice);
        return db ? db->list({}) : std::vector<journal::entry>{};
    }
    bool transcript_has(const std::string& line) {
        return std::find(captured::messages.begin(), captured::messages.end(), line) !=
               captured::messages.end();
    }
};

// Puts a CR before each LF, so the input must have bare LF endings. A clear-signed text survives
// this, because OpenPGP signs the text with its line endings taken as CR LF.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST_F(receipt_test, a_receipt_stands_only_when_the_service_key_signed_it_for_the_filing_sent) {
    const auto filing = sb().write("q4.pdp", "line one\nline two\n");
    // SHA-256 of "line one\r\nline two\r\n", the filing as the service stores it.
    const std::string sha = "6612d9c94c2da8d2544e1188348fc7baf717ffff1bacde51929a166404a41ffc";
    const auto body = [](const std::string& digest, const std::string& bytes,
                         const std::string& receipt = "R-1", const std::string& agency = "SEC",
                         const std::string& filer = "ACME-7") {
        return "Receipt: " + receipt + "\nAgency: " + agency + "\nFilerID: " + filer +
               "\nReceived: 2026-12-18T10:00:00Z\nBytes: " + bytes + "\nSHA-256: " + digest + "\n";
    };
    const std::string good = clearsign(body(sha, "20"), "service-secret.asc");
    std::string altered = good;
    altered[altered.find("10:00:00")] = '2';
    const std::string cut = good.substr(0, good.find("-----END PGP SIGNATURE-----"));
    const std::string service_fpr = fingerprints_in(data_file("service.asc")).at(0);
    const std::string refused_line = "    The receipt does not verify against the service key ";
    const std::string mismatch_line = "    The signed receipt does not match the filing sent";

    const struct {
        const char* name;
        std::string receipt;
        int16_t result;
        std::string line; // a line of the transcript, or the start of one
    } cases[] = {
        {"signed by the service for the filing sent", good, KESTRANE_DONE,
         "        Receipt signed by " + std::string(service_uid) + " " + service_fpr},
        {"one byte changed after signing", altered, KESTRANE_FAILED, refused_line},
        {"signed by a key the ring does not hold", clearsign(body(sha, "20"), "other-secret.asc"),
         KESTRANE_FAILED, refused_line},
        {"another filing's SHA-256",
         clearsign(body(std::string(64, 'a'), "20"), "service-secret.asc"), KESTRANE_FAILED,
         mismatch_line},
        {"another byte count", clearsign(body(sha, "21"), "service-secret.asc"), KESTRANE_FAILED,
         mismatch_line},
        {"cut short", cut, KESTRANE_FAILED, refused_line},
        // Another filing's genuine receipt: each field alone gives it away.
        {"another receipt than the verdict names",
         clearsign(body(sha, "20", "R-2"), "service-secret.asc"), KESTRANE_FAILED,
         "    The receipt names R-2, the verdict R-1"},
        {"another agency's", clearsign(body(sha, "20", "R-1", "IRS"), "service-secret.asc"),
         KESTRANE_FAILED, "    The receipt is for filer ACME-7 at IRS"},
        {"another filer's",
         clearsign(body(sha, "20", "R-1", "SEC", "ACME-8"), "service-secret.asc"), KESTRANE_FAILED,
         "    The receipt is for filer ACME-8 at SEC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        serve(opening(), "ACCEPTED R-1\r\n" + crlf(c.receipt));
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), c.result);
        finish();
        EXPECT_TRUE(std::any_of(captured::messages.begin(), captured::messages.end(),
                                [&](const std::string& m) { return m.rfind(c.line, 0) == 0; }))
            << captured::messages.back();
        EXPECT_EQ(rows().front().state, c.result == KESTRANE_DONE ? "accepted" : "unknown");
    }

    // A good signature by a key on the ring that is not the service's: only
    // the check of the signer's fingerprint stops it.
    ASSERT_EQ(
        gpg({"--armor", "--output", (sb().root() / "other.asc").string(), "--export", other_uid})
            .status,
        0);
    ASSERT_EQ(pgp::add_key((sb().root() / "other.asc").c_str(), PGPKM.pubring), 0);
    captured::clear();
    serve(opening(), "ACCEPTED R-1\r\n" + crlf(clearsign(body(sha, "20"), "other-secret.asc")));
    EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_FAILED);
    finish();
    EXPECT_TRUE(transcript_has(refused_line + service_fpr));
}

// A service key that signed a receipt before is held to receipts, and one
// whose receipt carried a request identifier gets one in every request, even
// though its key block announces nothing: a relay that serves an older copy
// of the key gains nothing.
TEST_F(receipt_test, a_service_that_signed_receipts_before_is_held_to_them) {
    const auto filing = sb().write("q4.pdp", "line one\nline two\n");
    const std::string first_receipt =
        crlf(clearsign("Receipt: R-1\nAgency: SEC\nFilerID: ACME-7\n"
                       "Received: 2026-12-18T10:00:00Z\nBytes: 20\nSHA-256: "
                       "6612d9c94c2da8d2544e1188348fc7baf717ffff1bacde51929a166404a41ffc\n"
                       "RequestID: 0123456789abcdef0123456789abcdef\n",
                       "service-secret.asc"));
    serve(opening(), "ACCEPTED R-1\r\n" + first_receipt);
    ASSERT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_DONE);
    finish();
    EXPECT_EQ(opened_request().find("RequestID: "), std::string::npos) << "nothing announced";

    // From now on no receipt is asked for: only what the client remembers holds.
    kestrane_set_require_receipt(0);
    const struct {
        const char* name;
        std::string answer;
        std::string line; // of the transcript
    } cases[] = {
        {"an acceptance without a receipt", "ACCEPTED R-2\r\n",
         "    The service sent no signed receipt (expected a signed receipt from this service)"},
        {"the first receipt again", "ACCEPTED R-1\r\n" + first_receipt,
         "    The receipt is for another request (RequestID "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        serve(opening(), c.answer);
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), KESTRANE_FAILED);
        finish();
        EXPECT_TRUE(std::any_of(captured::messages.begin(), captured::messages.end(),
                                [&](const std::string& m) { return m.rfind(c.line, 0) == 0; }))
            << ::testing::PrintToString(captured::messages);
        EXPECT_NE(opened_request().find("\nRequestID: "), std::string::npos);
        EXPECT_EQ(rows().front().state, "unknown");
    }
}

// After the verdict the client reads no more than a receipt's room: a service
// that sends empty lines or one receipt without end does not hold it.
TEST_F(receipt_test, the_client_reads_no_more_than_a_receipt_after_the_verdict) {
    const auto filing = sb().write("q4.pdp", "x\n");
    const struct {
        const char* name;
        std::string start; // after the verdict, before the endless lines
        std::string line;
        int16_t result;
    } cases[] = {
        {"empty lines", "", "\r\n", KESTRANE_FAILED},
        {"a receipt that never ends", "-----BEGIN PGP SIGNED MESSAGE-----\r\n", "Hash: SHA256\r\n",
         KESTRANE_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t sent_after_verdict = 0;
        serve_script([&](int peer) {
            send_all(peer, opening());
            read_until(peer, end_marker);
            send_all(peer, "ACCEPTED 17\r\n" + c.start);
            std::string block;
            while (block.size() < 64 * 1024) block += c.line;
            // Until the client goes away, or far past anything a receipt needs.
            while (sent_after_verdict < 256u * 1024 * 1024) {
                const ssize_t n = ::send(peer, block.data(), block.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent_after_verdict += static_cast<std::size_t>(n);
            }
        });
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), c.result);
        finish();
        // The kernel's buffers take some bytes the client never reads.
        EXPECT_LT(sent_after_verdict, 32u * 1024 * 1024);
    }
}

// Each way a transfer ends leaves its row, and no row holds the password.
// The verdict is read by its grammar: a line that also refuses is a refusal,
// one that neither accepts nor refuses after the whole request is unknown.
TEST_F(receipt_test, the_journal_row_says_how_each_transfer_ended) {
    kestrane_set_require_receipt(0); // a service of the base protocol: the verdict decides
    const auto filing = sb().write("q4.pdp", "x\n");
    const fs::path drive = sb().root() / "drive-a";
    fs::create_directories(drive);
    sb().write("drive-a/.kestrane-medium", ""); // stands in for a mounted medium
    sb().setenv("KESTRANE_DRIVE_A", drive.c_str());
    const auto read_request_and_close = [](int peer) {
        send_all(peer, opening());
        read_until(peer, end_marker);
    };
    const struct {
        const char* name;
        std::function<void()> serve;
        const char* agency;
        int32_t method;
        int16_t result;
        const char* state;
        const char* verdict;
    } cases[] = {
        {"accepted", [&] { serve(opening(), "ACCEPTED 17\r\n"); }, "SEC", KESTRANE_METHOD_TCPIP,
         KESTRANE_DONE, "accepted", "ACCEPTED 17"},
        {"refused", [&] { serve(opening(), "REFUSED: wrong password\r\n"); }, "SEC",
         KESTRANE_METHOD_TCPIP, KESTRANE_FAILED, "refused", "REFUSED: wrong password"},
        {"accepted in the base protocol's words",
         [&] { serve(opening(), "Filing ACCEPTED receipt 4711\r\n"); }, "SEC",
         KESTRANE_METHOD_TCPIP, KESTRANE_DONE, "accepted", "Filing ACCEPTED receipt 4711"},
        {"a refusal that holds the word",
         [&] { serve(opening(), "REFUSED: filing NOT ACCEPTED, fix line 3\r\n"); }, "SEC",
         KESTRANE_METHOD_TCPIP, KESTRANE_FAILED, "refused",
         "REFUSED: filing NOT ACCEPTED, fix line 3"},
        {"rejected", [&] { serve(opening(), "REJECTED (ACCEPTED list full)\r\n"); }, "SEC",
         KESTRANE_METHOD_TCPIP, KESTRANE_FAILED, "refused", "REJECTED (ACCEPTED list full)"},
        {"garbage after the whole request", [&] { serve(opening(), "%$#@ accepted?\r\n"); }, "SEC",
         KESTRANE_METHOD_TCPIP, KESTRANE_FAILED, "unknown", "%$#@ accepted?"},
        {"answer lost after the request", [&] { serve_script(read_request_and_close); }, "SEC",
         KESTRANE_METHOD_TCPIP, KESTRANE_STOPPED, "unknown", ""},
        {"agency not served: nothing sent", [&] { serve(opening(), ""); }, "IRS9",
         KESTRANE_METHOD_TCPIP, KESTRANE_FAILED, "failed", ""},
        {"diskette prompt cancelled", [] { captured::box_answer = KESTRANE_IDCANCEL; }, "SEC",
         KESTRANE_METHOD_DRIVE_A, KESTRANE_STOPPED, "cancelled", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        initialize_parameter(AGENCYID, c.agency);
        INI.Comm_Method = c.method;
        c.serve();
        EXPECT_EQ(upload_file(filing.c_str(), nullptr, nullptr), c.result);
        finish();
        const journal::entry row = rows().front();
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.result, c.result);
        EXPECT_EQ(row.verdict, c.verdict);
        EXPECT_EQ(row.agency, c.agency);
        EXPECT_EQ(row.direction, "upload");
        EXPECT_FALSE(row.ended.empty());
        EXPECT_NE(row.transcript.find("    Using "), std::string::npos);
    }
    const auto all = rows();
    EXPECT_EQ(all.size(), std::size(cases));
    const std::string password = "open sesame"; // as the fixture gives it
    for (const journal::entry& row : all)
        for (const std::string* field : {&row.transcript, &row.verdict, &row.file, &row.receipt})
            EXPECT_EQ(field->find(password), std::string::npos);
    EXPECT_EQ(read_file(fs::path(PGPKM.pubring).parent_path() / "journal.db").find(password),
              std::string::npos);
}

} // namespace
