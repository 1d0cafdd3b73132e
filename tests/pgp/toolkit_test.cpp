// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The toolkit layer's own contracts: argument checks, the order of a scan,
// and keyring files that are replaced whole or not at all.
#include "pgp_fixture.h"

#include "pgp/toolkit.h"
#include "platform/files.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

using toolkit_test = pgp_test;

// A recipient list is a count byte followed by that many user ids, each ended by a line feed. The
// rows break one part of this form at a time, except the last, which is well formed but names a
// key that is not on the ring.
TEST_F(toolkit_test, MalformedRecipientListsAreRefused) {
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    const fs::path input = sb().write("in.txt", "text\n");
    const fs::path output = sb().root() / "out.asc";
    // In the row with too large a count, the byte says 2 but only "Test-Filing-Service" and its
    // line feed follow, so the second user id is missing and the list is refused before any key is
    // looked up.
    const struct {
        const char* name;
        std::string list;
        int expected;
    } cases[] = {
        {"well formed", pgp::recipient_list(service_uid), pgp::pgp_ok},
        {"empty", "", pgp::pgp_bad_argument},
        {"count of zero", std::string(1, '\0'), pgp::pgp_bad_argument},
        {"no line feed", std::string("\x01") + service_uid, pgp::pgp_bad_argument},
        {"count larger than the list", "\x02" + std::string(service_uid) + "\n",
         pgp::pgp_bad_argument},
        {"empty user id", "\x01\n", pgp::pgp_bad_argument},
        {"unknown user id", "\x01Nobody\n", pgp::pgp_key_not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output of an earlier row is removed, or the existence check below would see the file
        // of the well formed row.
        fs::remove(output);
        // The list is passed as a C string, so the row with a zero count and the empty one look
        // the same to encrypt_file: the first byte is 0.
        EXPECT_EQ(pgp::encrypt_file(input.c_str(), output.c_str(), c.list.c_str(), PGPKM.pubring),
                  c.expected);
        // A refusal must not leave an output file, not even an empty one.
        EXPECT_EQ(fs::exists(output), c.expected == pgp::pgp_ok);
    }
}

// The scan is state shared by the three calls, not a handle the caller holds. Next and close
// without an open are refused with pgp_scan_state.
TEST_F(toolkit_test, AScanIsOpenNextCloseInThatOrder) {
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    char uid[256];
    EXPECT_EQ(pgp::get_next_public_key(uid, sizeof uid), pgp::pgp_scan_state);
    EXPECT_EQ(pgp::close_public_keyring(), pgp::pgp_scan_state);
    ASSERT_EQ(pgp::open_public_keyring(PGPKM.pubring), pgp::pgp_ok);
    // A second open is refused, and the running scan is not disturbed: the next call still returns
    // the first key.
    EXPECT_EQ(pgp::open_public_keyring(PGPKM.pubring), pgp::pgp_scan_state);
    EXPECT_EQ(pgp::get_next_public_key(uid, sizeof uid), pgp::pgp_ok);
    EXPECT_STREQ(uid, service_uid);
    // Reaching the end does not close the scan; the close that follows still succeeds and is
    // needed before another open.
    EXPECT_EQ(pgp::get_next_public_key(uid, sizeof uid), pgp::pgp_end_of_scan);
    EXPECT_EQ(pgp::close_public_keyring(), pgp::pgp_ok);
    // A ring that does not exist yet is an empty ring.
    ASSERT_EQ(pgp::open_public_keyring((sb().root() / "absent.pgp").c_str()), pgp::pgp_ok);
    EXPECT_EQ(pgp::get_next_public_key(uid, sizeof uid), pgp::pgp_end_of_scan);
    EXPECT_EQ(pgp::close_public_keyring(), pgp::pgp_ok);
}

// A ring file that cannot be parsed may hold something of value, so neither adding nor generating
// a key may write over it. Treating it as an empty ring would lose its content.
TEST_F(toolkit_test, ARingThatCannotBeReadIsNeverReplaced) {
    const std::string garbage = "not a keyring, but someone's data";
    sb().write("rings/pubring.pgp", garbage);
    EXPECT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring),
              pgp::pgp_keyring_error);
    // Generation writes both rings, so it too has to stop at the unreadable public ring.
    EXPECT_EQ(pgp::generate_key(PGPKM.PGPuser, "x", PGPKM.pubring, PGPKM.pvtring),
              pgp::pgp_keyring_error);
    EXPECT_EQ(read_file(pubring()), garbage);
}

TEST_F(toolkit_test, AFileThatCannotBeReplacedKeepsItsContentAndLeavesNoScratch) {
    // A folder standing where the file should go: the final rename fails.
    fs::create_directories(sb().root() / "target" / "occupied");
    // The file inside shows later that the folder was not removed to make room for the new
    // content.
    sb().write("target/occupied/inside", "kept");
    const std::string data = "new content";
    EXPECT_FALSE(platform::write_file_atomically((sb().root() / "target/occupied").string(),
                                                 data.data(), data.size()));
    // Here the parent folder is missing, so the write fails before there is anything to rename.
    EXPECT_FALSE(platform::write_file_atomically((sb().root() / "no-folder/file").string(),
                                                 data.data(), data.size()));
    // The only entry should be the folder "occupied"; a scratch file left beside it would make the
    // count 2.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(sb().root() / "target")) ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(read_file(sb().root() / "target/occupied/inside"), "kept");
}

// The same receipt is read with different signers, then once more with the authority on the ring.
// Only that last addition turns a good but uncertified signature into pgp_sig_good.
TEST_F(toolkit_test, ReceiptReportsTheSignatureStatusAndSigner) {
    // Messages are encrypted to this local key. Its public half is extracted for make_message,
    // while the secret half stays on the ring for receive_file, locked with the test pass phrase.
    ASSERT_EQ(pgp::generate_key(PGPKM.PGPuser, test_passphrase, PGPKM.pubring, PGPKM.pvtring), 0);
    const fs::path local = sb().root() / "local.asc";
    ASSERT_EQ(pgp::extract_key(PGPKM.PGPuser, local.c_str(), PGPKM.pubring), 0);
    // Both signers' public keys are on the ring, so their signatures can be checked and the status
    // depends on certification alone.
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    ASSERT_EQ(pgp::add_key(data_file("other-secret.asc").c_str(), PGPKM.pubring), 0);
    const struct {
        const char* name;
        fs::path signer_secret;
        int status;
        const char* signer;
    } cases[] = {
        // Without the authority on the ring its certification cannot count.
        {"certified signer", data_file("service-secret.asc"), pgp::pgp_sig_good_uncertified,
         service_uid},
        {"uncertified signer", data_file("other-secret.asc"), pgp::pgp_sig_good_uncertified,
         other_uid},
        {"unsigned", {}, pgp::pgp_sig_none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = make_message("content\n", local, c.signer_secret);
        int status = 1;
        char signer[256], date[32];
        const fs::path out = sb().root() / "plain.txt";
        EXPECT_EQ(pgp::receive_file(message.c_str(), out.c_str(), test_passphrase, &status, signer,
                                    sizeof signer, date, sizeof date, PGPKM.pubring, PGPKM.pvtring),
                  pgp::pgp_ok);
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(signer, c.signer);
        // A signed message yields a date of 19 characters. The unsigned row expects an empty
        // signer, and with it an empty date.
        EXPECT_EQ(std::string(date).size(), c.signer[0] ? 19u : 0u);
        EXPECT_EQ(read_file(out), "content\n");
    }
    // From here on the service key's certification can be verified, so the same signer as in the
    // first row now gets the better status.
    ASSERT_EQ(pgp::add_key(data_file("authority.asc").c_str(), PGPKM.pubring), 0);
    const auto message = make_message("content\n", local, data_file("service-secret.asc"));
    int status = 1;
    char signer[256], date[32];
    EXPECT_EQ(pgp::receive_file(message.c_str(), (sb().root() / "p").c_str(), test_passphrase,
                                &status, signer, sizeof signer, date, sizeof date, PGPKM.pubring,
                                PGPKM.pvtring),
              pgp::pgp_ok);
    EXPECT_EQ(status, pgp::pgp_sig_good);
    // With a wrong pass phrase the call fails as a whole, and no plain text file may appear at the
    // output path.
    EXPECT_EQ(pgp::receive_file(message.c_str(), (sb().root() / "q").c_str(), "wrong", &status,
                                signer, sizeof signer, date, sizeof date, PGPKM.pubring,
                                PGPKM.pvtring),
              pgp::pgp_bad_passphrase);
    EXPECT_FALSE(fs::exists(sb().root() / "q"));
}

} // namespace
} // namespace kestrane::test
