// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-keylist as a program: the columns the authority check reads, and
// only certifications that verify; what it prints is what the check lists in
// process.
#include "pgp_fixture.h"

#include "key_listing.h"
#include "pgp/toolkit.h"
#include "process.h"

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

using keylist_test = pgp_test;

// Runs the key lister as a separate process, mostly against key rings built by the tests, and
// checks its exit status and output. A typical test adds key files to a ring, starts the program
// on that ring, and passes its standard output through sig_lines, which keeps the lines beginning
// with "sig". The ring has to be filled before the run, since the new process sees just what is on
// disk. Expected lines are built from key ids and user ids and must match to the space. The last
// test also lists the same ring in process and compares the two texts.
std::vector<std::string> sig_lines(const std::string& listing) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < listing.size()) {
        const std::size_t end = listing.find('\n', at);
        // When no newline is left, the count is larger than the rest of the text and substr stops
        // at its end. For "sig a\nsig b" the first pass takes 5 characters from 0, the second
        // takes "sig b" from 6.
        const std::string line = listing.substr(at, end - at);
        if (line.rfind("sig", 0) == 0) lines.push_back(line);
        // Needed to end the loop: npos + 1 wraps to 0, which would start the scan again from the
        // top.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Asking the program what it is answers, and a wrong call is still a usage error.
TEST(keylist_program, AnswersHelpAndVersionAndRefusesOtherCalls) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* out;
    } cases[] = {
        {{"--help"}, 0, "usage: kestrane-keylist +nomanual -kvv"},
        {{"-h"}, 0, "usage: kestrane-keylist +nomanual -kvv"},
        {{"--version"}, 0, "kestrane-keylist 0.1.0\n"},
        {{}, 2, ""},
        {{"--bogus"}, 2, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{KESTRANE_KEYLIST};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_process(argv);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown;
        // rfind with position 0 can match at the start alone, so this compares a prefix and leaves
        // the text after it free.
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << shown << r.out;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos) << shown;
        }
    }
}

TEST_F(keylist_test, ListsVerifiedCertificationsInColumns) {
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    // The signer's key has to be on the same ring, or its certification cannot be verified and the
    // expected line would be missing.
    ASSERT_EQ(pgp::add_key(data_file("authority.asc").c_str(), PGPKM.pubring), 0);
    const auto r = run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", service_uid, PGPKM.pubring});
    ASSERT_EQ(r.status, 0) << r.err;
    // Dropping 32 characters of a 40-digit fingerprint leaves the last 8, the short key id shown
    // in the listing.
    const std::string authority = fingerprints_in(data_file("authority.asc"))[0].substr(32);
    const std::string service = fingerprints_in(data_file("service.asc"))[0].substr(32);
    const auto lines = sig_lines(r.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "sig       " + authority + "             " + authority_uid),
              lines.end())
        << r.out;
    // The service key's signature on its own user id is listed in the same columns as one made by
    // another key.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "sig       " + service + "             " + service_uid),
              lines.end())
        << r.out;
}

TEST_F(keylist_test, ACertificationWhoseSignerIsAbsentIsNotListed) {
    // The rogue key's certifier, the look-alike, is not on this ring.
    const fs::path ring = sb().root() / "rogue.pgp";
    std::vector<pgp::key_info> keys;
    ASSERT_EQ(pgp::read_keys(data_file("lookalike-service.asc").c_str(), keys), 0);
    // Just the first key of the file goes onto the ring, so any others it holds stay off it.
    const fs::path rogue = sb().write("rogue.asc", keys.at(0).armored);
    ASSERT_EQ(pgp::add_key(rogue.c_str(), ring.c_str()), 0);
    // The real authority is on the ring, so the check below shows that its name is not credited
    // with a signature it did not make.
    ASSERT_EQ(pgp::add_key(data_file("authority.asc").c_str(), ring.c_str()), 0);
    const auto r = run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", service_uid, ring});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& line : sig_lines(r.out))
        EXPECT_EQ(line.find(authority_uid), std::string::npos) << line;
}

TEST_F(keylist_test, ACertificationThatDoesNotVerifyIsNotListed) {
    // GnuPG reports this certification as bad; its signer is on the ring.
    ASSERT_EQ(pgp::add_key(data_file("forged-service.asc").c_str(), PGPKM.pubring), 0);
    ASSERT_EQ(pgp::add_key(data_file("authority.asc").c_str(), PGPKM.pubring), 0);
    const auto r = run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", service_uid, PGPKM.pubring});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = sig_lines(r.out);
    // Keeps the loop below from passing merely because nothing was listed.
    EXPECT_FALSE(lines.empty()) << "the self-certification verifies";
    for (const auto& line : lines) EXPECT_EQ(line.find(authority_uid), std::string::npos) << line;
}

TEST_F(keylist_test, AUserIdCannotForgeALine) {
    const std::string id = fingerprints_in(data_file("authority.asc"))[0].substr(32);
    // Printed raw, the newline would put the rest of this user id on a line of its own, in the
    // layout of a real certification by the authority.
    const std::string forged =
        std::string("Evil\nsig       ") + id + "             " + authority_uid;
    ASSERT_EQ(pgp::generate_key(forged.c_str(), "x", PGPKM.pubring, PGPKM.pvtring), 0);
    const auto r = run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", forged, PGPKM.pubring});
    ASSERT_EQ(r.status, 0) << r.err;
    // The prefix is 10 characters ("sig" and 7 spaces) and the id 8, hence 18. The authority's key
    // was not added here, so a line starting this way could come only from the user id.
    for (const auto& line : sig_lines(r.out))
        EXPECT_NE(line.substr(0, 18), "sig       " + id) << r.out;
}

TEST_F(keylist_test, UsageAndMissingKeys) {
    EXPECT_EQ(run_process({KESTRANE_KEYLIST, "-kvv", service_uid, PGPKM.pubring}).status, 2);
    // A ring that does not exist ends with 2, the same status as a call without +nomanual.
    EXPECT_EQ(run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", service_uid,
                           (sb().root() / "absent.pgp").string()})
                  .status,
              2);
    ASSERT_EQ(pgp::add_key(data_file("authority.asc").c_str(), PGPKM.pubring), 0);
    // The ring can be read but holds no match, which gives 1 and not 2.
    const auto r = run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", "Nobody", PGPKM.pubring});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.empty());
}

} // namespace
// Only certifications that hold now are listed; the control row shows the
// same authority's certification listed while it stands.
TEST_F(keylist_test, ListsOnlyCertificationsValidNow) {
    // The first and third rows use the same service key file and differ in the authority file, so
    // the authority's state decides the result.
    const struct {
        const char* name;
        const char* key;
        const char* authority;
        bool listed;
    } cases[] = {
        {"standing", "second-service.asc", "second-authority.asc", true},
        {"revoked by the authority", "revoked-certification.asc", "second-authority.asc", false},
        {"authority revoked", "second-service.asc", "revoked-authority.asc", false},
        {"authority expired", "expired-authority-service.asc", "expired-authority.asc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A ring per row keeps keys added for one case from affecting the next.
        const fs::path ring = sb().root() / (std::string(c.name) + ".pgp");
        ASSERT_EQ(pgp::add_key(data_file(c.key).c_str(), ring.c_str()), 0);
        ASSERT_EQ(pgp::add_key(data_file(c.authority).c_str(), ring.c_str()), 0);
        const auto r = run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", service_uid, ring});
        // A certification that is left out is no failure: the service key is still found, so the
        // status is 0 in each row.
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<pgp::key_info> authority;
        ASSERT_EQ(pgp::read_keys(data_file(c.authority).c_str(), authority), 0);
        const std::string line =
            "sig       " + authority.at(0).key_id + "             " + authority.at(0).user_id;
        const auto lines = sig_lines(r.out);
        EXPECT_EQ(std::find(lines.begin(), lines.end(), line) != lines.end(), c.listed) << r.out;
    }
}

// The program and the library's check list from one implementation: for
// rings holding a certified key, a forged certification, a withdrawn one and
// a user id that tries to forge a line, the program prints exactly the lines
// the check reads, and says "none" and "unreadable" the same way.
TEST_F(keylist_test, PrintsTheListingTheCheckReads) {
    const std::string id = fingerprints_in(data_file("authority.asc"))[0].substr(32);
    const std::string forger = "Evil\nsig       " + id + "             " + authority_uid;
    // The last row adds no file and generates no key, so its ring is never created. The line
    // forger's ring is made by generate_key further down.
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::string user_id;
        int status;
    } cases[] = {
        {"certified", {"service.asc", "authority.asc"}, service_uid, 0},
        {"forged certification", {"forged-service.asc", "authority.asc"}, service_uid, 0},
        {"withdrawn certification",
         {"revoked-certification.asc", "second-authority.asc"},
         service_uid,
         0},
        {"line forger", {}, forger, 0},
        {"no such user id", {"authority.asc"}, "Nobody", 1},
        {"no ring", {}, service_uid, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path ring = sb().root() / (std::string(c.name) + ".pgp");
        for (const auto& file : c.files) {
            ASSERT_EQ(pgp::add_key(data_file(file).c_str(), ring.c_str()), 0);
        }
        if (c.user_id == forger) {
            ASSERT_EQ(pgp::generate_key(forger.c_str(), "x", ring.c_str(),
                                        (sb().root() / "forger-secret.pgp").c_str()),
                      0);
        }
        std::string listed;
        // The callback gets lines without their newline; adding it back makes the text comparable
        // byte for byte with the program's output.
        const listing_result result =
            list_keys(ring.string(), c.user_id, [&](const std::string& l) { listed += l + "\n"; });
        const auto r = run_process({KESTRANE_KEYLIST, "+nomanual", "-kvv", c.user_id, ring});
        EXPECT_EQ(r.status, c.status) << r.err;
        // The result's numeric values equal the exit statuses: 0 for listed, 1 for no match, 2 for
        // an unreadable ring.
        EXPECT_EQ(static_cast<int>(result), c.status);
        EXPECT_EQ(r.out, listed);
        // Two empty listings would compare equal, so successful rows must also show at least one
        // sig line.
        if (c.status == 0) {
            EXPECT_FALSE(sig_lines(listed).empty()) << listed;
        }
    }
}

} // namespace kestrane::test
