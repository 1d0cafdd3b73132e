// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Preparing the keyrings, counting and removing keys, and the "PGP Error" box.
#include "pgp_fixture.h"

#include "base/exceptions.h"
#include "pgp/key_manager.h"
#include "pgp/toolkit.h"
#include "rnp_handles.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// Drives the one-time preparation of the keyrings through the pgp_km constructor, then the
// counting and removing of keys and the error boxes. A test points the global PGPKM paths and the
// sandbox environment at a situation, constructs a handle, and judges the result from the ring
// files and from what captured::messages and captured::boxes recorded. Preparation runs once per
// process and its outcome is remembered, so a test that needs a second run must call
// prepare_keyrings_again() first. The helper here matches a whole message behind its four-space
// indent, not a fragment.
bool said(const std::string& text) {
    return std::find(captured::messages.begin(), captured::messages.end(), "    " + text) !=
           captured::messages.end();
}

// Looks at the newest box only, so a test that cares how many boxes appeared must count them
// itself. The ASSERT leaves this helper, not the calling test.
void expect_pgp_error_box(const std::string& text) {
    ASSERT_FALSE(captured::boxes.empty());
    EXPECT_EQ(captured::boxes.back().caption, "PGP Error");
    EXPECT_EQ(captured::boxes.back().text, "Could not " + text);
    EXPECT_EQ(captured::boxes.back().icon, KESTRANE_MB_ICONERROR);
    EXPECT_EQ(captured::boxes.back().buttons, KESTRANE_MB_OK);
}

using key_manager_test = pgp_test;

// A new account has no ~/.local/share: the ring folders come with their parents.
TEST_F(key_manager_test, FirstUseCreatesFoldersGeneratesOnePairAndInstallsTheAuthority) {
    // Nothing below new-home exists yet, so the public ring needs four folders made in a row,
    // while the secret ring goes to a separate folder.
    const fs::path pub_folder = sb().root() / "new-home/.local/share/kestrane";
    const fs::path pvt_folder = sb().root() / "new-pvt";
    copy_text(PGPKM.pubring, (pub_folder / "pubring.pgp").c_str());
    copy_text(PGPKM.pvtring, (pvt_folder / "secring.pgp").c_str());

    EXPECT_NO_THROW(pgp_km{true});

    for (const fs::path& made : {sb().root() / "new-home", sb().root() / "new-home/.local",
                                 sb().root() / "new-home/.local/share", pub_folder, pvt_folder}) {
        EXPECT_TRUE(fs::is_directory(made)) << made;
        // The comparison is exact: owner_all is 0700, so a single group or other bit fails, on the
        // intermediate parents as well as on the ring folders.
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
    }
    EXPECT_EQ(count_keys(PGPKM.PGPuser), 1);
    EXPECT_EQ(count_keys(authority_uid), 1);
    EXPECT_TRUE(captured::boxes.empty());
    const std::vector<std::string> expected = {
        "    PGP API RNP " + std::string(rnp_version_string()),
        "    Identifying pubring folder : " + pub_folder.string(),
        "    Identifying pvtring folder : " + pvt_folder.string(),
        "    Generating local keyring pair using",
        "    \t" + std::string(PGPKM.PGPuser),
        "    \t" + (pub_folder / "pubring.pgp").string(),
        "    \t" + (pvt_folder / "secring.pgp").string(),
        "    Refreshing trusted public key(s)",
    };
    // Guards the range below, which takes the first eight messages in order; at least two more
    // must follow them.
    ASSERT_GE(captured::messages.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(captured::messages.begin(),
                                       captured::messages.begin() + expected.size()),
              expected);
    // With the two spaces given here and the four that said() adds, the message is indented by
    // six.
    EXPECT_TRUE(said("  Cached trusted key"));
    // The pass phrase is a secret: no message may carry it.
    for (const auto& m : captured::messages) EXPECT_EQ(m.find(test_passphrase), std::string::npos);
}

TEST_F(key_manager_test, RefreshReplacesAnyKeyClaimingTheAuthorityUserId) {
    // The ring holds an impostor before the first handle. Its user id equals the authority's, so
    // only the fingerprint can tell them apart.
    ASSERT_EQ(pgp::add_key(data_file("lookalike-authority.asc").c_str(), PGPKM.pubring), 0);
    ASSERT_EQ(count_keys(authority_uid), 1);

    pgp_km km(true);

    std::vector<pgp::key_info> keys;
    ASSERT_EQ(pgp::read_keys(PGPKM.pubring, keys), 0);
    std::vector<std::string> authorities;
    for (const auto& k : keys)
        if (k.user_id == authority_uid) authorities.push_back(k.fingerprint);
    // A count would be 1 before and after the refresh; comparing fingerprints shows that the
    // impostor went and the shipped key came.
    EXPECT_EQ(authorities, fingerprints_in(data_file("authority.asc")));
}

TEST_F(key_manager_test, RefreshRewritesTheRingOnlyWhenTheAuthorityKeysChanged) {
    // The inode shows a save even when the new file has the same bytes, which a comparison of
    // contents would miss.
    const auto ring_file = [] {
        struct stat st {};
        ::stat(PGPKM.pubring, &st);
        return st.st_ino; // every save renames a new file into place
    };
    { pgp_km km(true); }
    const auto prepared = ring_file();
    const std::string prepared_text = read_file(PGPKM.pubring);
    // Without this the next handle would skip preparation, and the unchanged inode would prove
    // nothing about the refresh.
    prepare_keyrings_again();
    { pgp_km km(true); }
    EXPECT_EQ(ring_file(), prepared) << "the same authority keys were saved again";

    // A look-alike beside the real authority key: the ring changes, once.
    ASSERT_EQ(pgp::add_key(data_file("lookalike-authority.asc").c_str(), PGPKM.pubring), 0);
    // Taken after add_key, which saves the ring itself; compared with the earlier inode, the check
    // below would pass without any refresh.
    const auto with_lookalike = ring_file();
    prepare_keyrings_again();
    { pgp_km km(true); }
    EXPECT_NE(ring_file(), with_lookalike);
    EXPECT_EQ(count_keys(authority_uid), 1);
    // Equal bytes mean that the look-alike is gone and the remaining keys kept their order and
    // content.
    EXPECT_EQ(read_file(PGPKM.pubring), prepared_text);
}

TEST_F(key_manager_test, AnExistingLocalKeyIsKeptWithoutGeneration) {
    pgp_km{false};
    const auto before = fingerprints_in(pubring());
    prepare_keyrings_again();
    // The first handle reported its own key generation, which would otherwise be found by the
    // check below.
    captured::clear();

    pgp_km{false};

    EXPECT_FALSE(said("Generating local keyring pair using"));
    // A newly generated pair would have another fingerprint, even under the same user id.
    EXPECT_EQ(fingerprints_in(pubring()), before);
}

TEST_F(key_manager_test, ARingWithoutTheLocalUserGetsAPairGenerated) {
    // The ring file exists but holds only a service key: what decides about generation is the
    // local user's key, not the presence of the file.
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);

    pgp_km{false};

    EXPECT_TRUE(said("Generating local keyring pair using"));
    EXPECT_EQ(count_keys(PGPKM.PGPuser), 1);
    EXPECT_EQ(count_keys(service_uid), 1);
}

TEST_F(key_manager_test, RefreshFalseOnTheFirstHandleLeavesTrustedKeysAloneForTheProcess) {
    // The first handle settles the refresh for the process, so the true given to the second one
    // changes nothing.
    pgp_km{false};
    pgp_km{true};
    EXPECT_EQ(count_keys(authority_uid), 0);
    EXPECT_FALSE(said("Refreshing trusted public key(s)"));
}

// Each way preparation can fail: the box at the first handle and at every
// later one, without a second attempt.
TEST_F(key_manager_test, AFailedPreparationIsShownAtEveryHandleAndNeverRetried) {
    // Each entry breaks one precondition. In the third, "a" is a regular file, so no folder "a/b"
    // can be made for the ring.
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"empty user id", [] { PGPKM.PGPuser[0] = '\0'; }},
        {"ring path without folder", [] { copy_text(PGPKM.pubring, "pubring.pgp"); }},
        {"folder below a file",
         [this] { copy_text(PGPKM.pubring, (sb().write("a", "x") / "b/pubring.pgp").c_str()); }},
        {"no pass phrase", [this] { sb().unsetenv("KESTRANE_PASSPHRASE"); }},
        {"no trust file",
         [this] { sb().setenv("KESTRANE_TRUSTED_KEYS", (sb().root() / "absent.asc").c_str()); }},
        {"trust file without a key",
         [this] {
             sb().setenv("KESTRANE_TRUSTED_KEYS", sb().write("empty.asc", "not a key\n").c_str());
         }},
    };
    for (const auto& [name, arrange] : cases) {
        SCOPED_TRACE(name);
        // Every case starts from a complete, working setup, because the one before it may have
        // blanked the user id, moved the ring path or changed the environment. arrange() must come
        // last, or these lines would undo the breakage.
        prepare_keyrings_again();
        captured::clear();
        fs::remove_all(rings());
        fs::create_directories(rings());
        copy_text(PGPKM.PGPuser, "UPZNMDC4");
        copy_text(PGPKM.pubring, (rings() / "pubring.pgp").c_str());
        sb().setenv("KESTRANE_PASSPHRASE", test_passphrase);
        sb().setenv("KESTRANE_TRUSTED_KEYS", (sb().root() / "trusted-keys.asc").c_str());
        arrange();

        EXPECT_THROW(pgp_km{true}, kstn_xcpt_PGP);
        expect_pgp_error_box("initialize PGP keyrings");
        // Preparation reports its steps as messages, so an unchanged count after the second throw
        // shows that only the box was repeated: one box per handle, two in all.
        const auto messages = captured::messages.size();
        EXPECT_THROW(pgp_km{true}, kstn_xcpt_PGP);
        EXPECT_EQ(captured::boxes.size(), 2u);
        EXPECT_EQ(captured::messages.size(), messages) << "preparation ran again";
    }
}

// Whatever the host, the trust file is looked for first: without it no
// service can be proven, so no key pair is made that nothing would use.
TEST_F(key_manager_test, WithoutATrustFileNoKeyPairIsMade) {
    const fs::path absent = sb().root() / "absent.asc";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string said;
    } cases[] = {
        {"named and missing", [&] { sb().setenv("KESTRANE_TRUSTED_KEYS", absent.c_str()); },
         "Cannot read trusted key file " + absent.string()},
        {"in none of its places", [&] { sb().unsetenv("KESTRANE_TRUSTED_KEYS"); },
         "Trusted key file not found (looked in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "in none of its places" &&
            fs::exists("/etc/kestrane/trusted-keys.asc"))
            continue; // this machine has a trust file for every account
        prepare_keyrings_again();
        captured::clear();
        // The folder is not made again here, so the ring files checked at the end could only come
        // from this attempt.
        fs::remove_all(rings());
        c.arrange();

        EXPECT_THROW(pgp_km{true}, kstn_xcpt_PGP);
        // Only the start of the message is compared, because the second case goes on with the list
        // of places searched.
        const bool told =
            std::any_of(captured::messages.begin(), captured::messages.end(),
                        [&](const std::string& m) { return m.rfind("    " + c.said, 0) == 0; });
        EXPECT_TRUE(told) << c.said;
        EXPECT_FALSE(said("Generating local keyring pair using"));
        EXPECT_FALSE(fs::exists(PGPKM.pubring));
        EXPECT_FALSE(fs::exists(PGPKM.pvtring));
    }
}

TEST_F(key_manager_test, WithoutAPassPhraseTheUserIsToldHowToGiveOne) {
    sb().unsetenv("KESTRANE_PASSPHRASE");
    EXPECT_THROW(pgp_km{false}, kstn_xcpt_PGP);
    const bool explained =
        std::any_of(captured::messages.begin(), captured::messages.end(), [](const std::string& m) {
            return m.find("KESTRANE_PASSPHRASE") != std::string::npos;
        });
    EXPECT_TRUE(explained);
    // The failure must come before anything is written, so that no ring without a usable key stays
    // behind.
    EXPECT_FALSE(fs::exists(pubring()));
}

TEST_F(key_manager_test, TheHostsPassPhraseProtectsTheGeneratedKey) {
    sb().unsetenv("KESTRANE_PASSPHRASE");
    kestrane_set_passphrase("from the host");
    pgp_km km(false);
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    const auto message = make_message("hello", local_public_key(), data_file("service-secret.asc"));
    // An explicit wrong phrase fails first, which shows that the secret key really is locked; the
    // next call gives none and opens the same message with the host's phrase.
    EXPECT_EQ(km.receive_file(service_uid, message.c_str(), (sb().root() / "out").c_str(), "wrong"),
              0);
    EXPECT_EQ(km.receive_file(service_uid, message.c_str(), (sb().root() / "out").c_str()), 1);
    for (const auto& ring : {pubring(), fs::path(PGPKM.pvtring)})
        EXPECT_EQ(read_file(ring).find("from the host"), std::string::npos);
}

TEST_F(key_manager_test, CountIsExactAndRemoveTakesEveryCountedKey) {
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    // This block also carries a look-alike authority key. It is the 1 that must survive the
    // removal below, as removal goes by user id and not by the block a key came in.
    ASSERT_EQ(pgp::add_key(data_file("lookalike-service.asc").c_str(), PGPKM.pubring), 0);
    EXPECT_EQ(count_keys(service_uid), 2);
    // Near misses count as zero: a user id is matched as a whole, not loosely or by a part of it.
    EXPECT_EQ(count_keys("test filing service"), 0);
    EXPECT_EQ(count_keys("Test Filing"), 0);

    remove_keys(service_uid);

    EXPECT_EQ(count_keys(service_uid), 0);
    EXPECT_EQ(count_keys(authority_uid), 1);
}

TEST_F(key_manager_test, AnUnreadableRingFailsTheCountWithTheCodeTwoBox) {
    // A ring that cannot be parsed must raise an error; a count of 0 would look like a ring that
    // merely lacks the key.
    sb().write("rings/pubring.pgp", "this is no keyring");
    EXPECT_THROW(count_keys(service_uid), kstn_xcpt_PGP);
    expect_pgp_error_box("count public keys");
    // The failed scan left nothing open behind it.
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), (sb().root() / "other.pgp").c_str()),
              0);
    // Unlike a failed preparation, a failed count is not remembered: with a readable ring in place
    // the same call succeeds.
    copy_text(PGPKM.pubring, (sb().root() / "other.pgp").c_str());
    EXPECT_EQ(count_keys(service_uid), 1);
}

TEST_F(key_manager_test, ErrorBoxTexts) {
    // Codes 1 to 3 have their own texts; 0 and 7 stand for the values outside that range, which
    // share the general one.
    const std::vector<std::pair<int, std::string>> codes = {
        {1, "initialize PGP keyrings"},           {2, "count public keys"},
        {3, "remove key(s) from public keyring"}, {0, "continue (non-specific error)"},
        {7, "continue (non-specific error)"},
    };
    // Only the address matters: the box must pass on this very pointer as its owner.
    int owner = 0;
    INI.host_window = &owner;
    for (const auto& [code, text] : codes) {
        EXPECT_THROW(pgp_error(code), kstn_xcpt_PGP);
        expect_pgp_error_box(text);
        EXPECT_EQ(captured::boxes.back().owner, &owner);
    }
}

} // namespace
} // namespace kestrane::test
