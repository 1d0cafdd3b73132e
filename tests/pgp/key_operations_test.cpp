// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Installing and proving the service key, encryption to it, and receipt of
// the service's signed messages.
#include "pgp_fixture.h"

#include "base/exceptions.h"
#include "pgp/key_manager.h"
#include "pgp/toolkit.h"

#include <sys/stat.h>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// Runs the life of a service key through pgp_km: replace_key installs it, verify_key proves it
// against the authority, encrypt_file and encrypt_stream write to it, and receive_file accepts
// what it signed. Tests feed key blocks and messages from data files or freshly generated ones,
// and read back the rings, the output files and the captured messages. The calls return 1 for
// success and 0 for refusal, and many tests also check that a refusal changed nothing. verify_key
// combines a key listing, which a test can replace by a script, with its own check on the ring,
// and both must agree.
class key_operations_test : public pgp_test {
  protected:
    void SetUp() override {
        // The base fixture must run first, as the handle needs its ring paths and environment.
        // Being the first handle, this one decides on the refresh for the process: the authority
        // is installed here, and the tests' own handles can pass false and still find it.
        pgp_test::SetUp();
        pgp_km first(true);
    }
    fs::path path(const char* name) { return sb().root() / name; }

    // A listing program that prints `listing` whatever it is asked.
    void fake_listing(const std::string& listing) {
        // The listing goes through a file of its own, so quotes, dollar signs or line ends in it
        // never meet the shell.
        const fs::path text = sb().write("listing.txt", listing);
        const fs::path script =
            sb().write("fake-keylist", "#!/bin/sh\nexec cat '" + text.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        set_listing_program(script);
    }
};

TEST_F(key_operations_test, ReplaceKeyRemovesEveryKeyOfTheUserIdBeforeAdding) {
    pgp_km km(false);
    // Three keys for the service's user id: two from files, one generated here.
    ASSERT_EQ(pgp::add_key(data_file("lookalike-service.asc").c_str(), PGPKM.pubring), 0);
    // Generated into scratch rings on purpose: with its secret half on the local secret ring the
    // key would count as a local one, and replace_key would refuse to displace it.
    const fs::path scratch_pub = path("scratch-pub.pgp");
    ASSERT_EQ(
        pgp::generate_key(service_uid, "x", scratch_pub.c_str(), path("scratch-sec.pgp").c_str()),
        0);
    ASSERT_EQ(pgp::add_key(scratch_pub.c_str(), PGPKM.pubring), 0);
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    // Removal goes by user id, so it takes the real authority along with the look-alike; the next
    // line puts the real one back.
    remove_keys(authority_uid); // the look-alike came along with its block
    ASSERT_EQ(pgp::add_key(data_file("authority.asc").c_str(), PGPKM.pubring), 0);
    ASSERT_EQ(count_keys(service_uid), 3);

    EXPECT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);

    EXPECT_EQ(count_keys(service_uid), 1);
    const auto ring = fingerprints_in(pubring());
    // The count alone would also be 1 if one of the other two keys had survived in its place.
    EXPECT_NE(std::find(ring.begin(), ring.end(), fingerprints_in(data_file("service.asc"))[0]),
              ring.end());
}

TEST_F(key_operations_test, TheCertifiedServiceKeyIsProven) {
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    EXPECT_EQ(km.verify_key(service_uid), 1);
}

TEST_F(key_operations_test, KeysThatAreNotCertifiedByTheShippedAuthorityAreNotProven) {
    pgp_km km(false);
    // The rogue service key arrives with its look-alike authority in one block:
    // only the service key may be added, and the real authority stays.
    ASSERT_EQ(km.replace_key(service_uid, data_file("lookalike-service.asc").c_str()), 1);
    // The block holds two keys, yet the authority count stays at 1: replace_key takes only the key
    // of the user id it was asked for.
    EXPECT_EQ(count_keys(authority_uid), 1);
    EXPECT_EQ(fingerprints_in(data_file("lookalike-service.asc")).size(), 2u);
    EXPECT_EQ(km.verify_key(service_uid), 0);

    // Even with the look-alike on the ring, its certification names another key id.
    ASSERT_EQ(pgp::add_key(data_file("lookalike-authority.asc").c_str(), PGPKM.pubring), 0);
    EXPECT_EQ(km.verify_key(service_uid), 0);

    // This key belongs to another user and has no certification by the authority, so being
    // installed is not enough to be proven.
    ASSERT_EQ(km.replace_key(other_uid, data_file("other-secret.asc").c_str()), 1);
    EXPECT_EQ(km.verify_key(other_uid), 0);

    // The real service key, but its certification was tampered with.
    ASSERT_EQ(km.replace_key(service_uid, data_file("forged-service.asc").c_str()), 1);
    EXPECT_EQ(km.verify_key(service_uid), 0);
}

TEST_F(key_operations_test, ABlockCannotReplaceTheAuthority) {
    pgp_km km(false);
    const auto authority = fingerprints_in(data_file("authority.asc"));
    // Refused twice: once when the block is offered openly for the authority's user id, and once
    // when it is offered for the service's, which must not let the authority key in by the side.
    EXPECT_EQ(km.replace_key(authority_uid, data_file("lookalike-authority.asc").c_str()), 0);
    EXPECT_EQ(km.replace_key(service_uid, data_file("lookalike-authority.asc").c_str()), 0);
    std::vector<pgp::key_info> keys;
    ASSERT_EQ(pgp::read_keys(PGPKM.pubring, keys), 0);
    int authorities = 0;
    for (const auto& k : keys)
        if (k.user_id == authority_uid) {
            ++authorities;
            // A swapped key would leave the count at 1, so the fingerprint has to be compared too.
            EXPECT_EQ(k.fingerprint, authority[0]);
        }
    EXPECT_EQ(authorities, 1);
}

// The local key pair is never displaced by a key block, whatever user id the
// block is offered for; and the local key is the one with its secret half.
TEST_F(key_operations_test, NoBlockReplacesALocalKey) {
    pgp_km km(false);
    // A second local pair, and a stranger's key with the same user id.
    ASSERT_EQ(pgp::generate_key("Local-Second", "x", PGPKM.pubring, PGPKM.pvtring), 0);
    const fs::path stranger_pub = path("stranger-pub.pgp");
    // The same user id in scratch rings gives a different key, whose secret half the local rings
    // do not have.
    ASSERT_EQ(pgp::generate_key("Local-Second", "x", stranger_pub.c_str(),
                                path("stranger-sec.pgp").c_str()),
              0);
    const struct {
        const char* name;
        std::string user_id;
        fs::path block;
    } cases[] = {
        {"the local user id", PGPKM.PGPuser, data_file("filer-stranger.asc")},
        {"a user id whose key has its secret half here", "Local-Second", stranger_pub},
    };
    const std::string before = read_file(pubring());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(km.replace_key(c.user_id.c_str(), c.block.c_str()), 0);
        // Compares whole files, so a reordered or rewritten ring fails as well. EXPECT_TRUE keeps
        // the binary ring out of the failure output.
        EXPECT_TRUE(read_file(pubring()) == before);
    }
}

TEST_F(key_operations_test, TheLocalKeySentIsTheOneWithItsSecretHalf) {
    pgp_km km(false);
    const std::string own = fingerprints_in(local_public_key()).at(0);
    // A ring on which a stranger's key with the local user id comes first.
    const fs::path ring = path("planted.pgp");
    // The order matters: the stranger's key is added first and the real ring after it, so a lookup
    // that took the first key with the user id would send the wrong one.
    ASSERT_EQ(pgp::add_key(data_file("filer-stranger.asc").c_str(), ring.c_str()), 0);
    ASSERT_EQ(pgp::add_key(pubring().c_str(), ring.c_str()), 0);
    // The ring is replaced as a whole, since adding the stranger's key to it directly would place
    // that key after the local one.
    fs::copy_file(ring, pubring(), fs::copy_options::overwrite_existing);
    ASSERT_EQ(fingerprints_in(pubring()).at(0),
              fingerprints_in(data_file("filer-stranger.asc"))[0]);

    const fs::path out = path("sent.asc");
    ASSERT_EQ(km.extract_key(PGPKM.PGPuser, out.c_str()), 1);
    EXPECT_EQ(fingerprints_in(out), std::vector<std::string>{own});
}

// Two keys carry the service's user id; the request goes to the proven one.
TEST_F(key_operations_test, EncryptionGoesToTheProvenFingerprint) {
    pgp_km km(false);
    // The other service key goes on the ring first, so choosing by user id alone could pick it,
    // and the decryption with the proven key's secret half would fail.
    ASSERT_EQ(pgp::add_key(data_file("second-service.asc").c_str(), PGPKM.pubring), 0);
    ASSERT_EQ(pgp::add_key(data_file("service.asc").c_str(), PGPKM.pubring), 0);
    const std::string proven = fingerprints_in(data_file("service.asc"))[0];
    const std::string text = "FilerID=42\n";
    std::size_t at = 0;
    const pgp::plain_reader reader = [&](char* buffer, std::size_t size) -> std::size_t {
        // Hands out at most size bytes and moves on: with a buffer of 4 the 11 bytes of the text
        // come as 4, 4 and 3, and the next call returns 0, which ends the stream.
        const std::size_t n = std::min(size, text.size() - at);
        std::copy_n(text.data() + at, n, buffer);
        at += n;
        return n;
    };
    ASSERT_EQ(km.encrypt_stream(service_uid, reader, path("to-proven.asc").c_str(), proven.c_str()),
              1);
    EXPECT_EQ(gpg_decrypt(path("to-proven.asc"), data_file("service-secret.asc")), text);
    // A fingerprint whose key carries another user id is no recipient.
    at = 0;
    EXPECT_EQ(km.encrypt_stream(other_uid, reader, path("mismatch.asc").c_str(), proven.c_str()),
              0);
}

// Withdrawn trust, where the listing still shows the authority's signature
// (a program that lies, or a ring whose copy of the authority is older than
// the trust file): the check on the ring decides.
TEST_F(key_operations_test, WithdrawnTrustIsNotProvenWhateverTheListingShows) {
    // Each row gives the key under test and two copies of the authority, which may differ: one for
    // the ring and one for the trust file.
    const struct {
        const char* name;
        const char* key;
        const char* ring_authority;  // the authority's copy on the ring
        const char* trust_authority; // and in the trust file
    } cases[] = {
        {"certification revoked", "revoked-certification.asc", "second-authority.asc",
         "second-authority.asc"},
        {"service key revoked", "revoked-service.asc", "second-authority.asc",
         "second-authority.asc"},
        // The authority's certification stands, on a user id its owner withdrew.
        {"service user id revoked", "revoked-user-id.asc", "second-authority.asc",
         "second-authority.asc"},
        {"service key expired", "expired-service.asc", "second-authority.asc",
         "second-authority.asc"},
        {"authority revoked in the trust file only", "second-service.asc", "second-authority.asc",
         "revoked-authority.asc"},
    };
    std::vector<pgp::key_info> authority;
    ASSERT_EQ(pgp::read_keys(data_file("second-authority.asc").c_str(), authority), 0);
    // One listing serves all the rows and always claims the authority's signature, so each refusal
    // below has to come from the check on the ring.
    fake_listing("sig       " + authority.at(0).key_id + "             " + authority.at(0).user_id +
                 "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pgp_km km(false);
        fs::copy_file(data_file(c.trust_authority), sb().root() / "trusted-keys.asc",
                      fs::copy_options::overwrite_existing);
        // Drops the authority copy of the row before, so the ring holds only the one this row
        // names. The keyrings are already prepared, so changing the trust file does not put its
        // key on the ring; add_key has to.
        remove_keys("Second Certification Authority");
        ASSERT_EQ(pgp::add_key(data_file(c.ring_authority).c_str(), PGPKM.pubring), 0);
        ASSERT_EQ(km.replace_key(service_uid, data_file(c.key).c_str()), 1);
        EXPECT_EQ(km.verify_key(service_uid), 0);
    }
    // The control: the standing certification is proven.
    ASSERT_EQ(pgp_km(false).replace_key(service_uid, data_file("second-service.asc").c_str()), 1);
    fs::copy_file(data_file("second-authority.asc"), sb().root() / "trusted-keys.asc",
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(pgp_km(false).verify_key(service_uid), 1);
}

// The listing program sees PATH, LANG and HOME of the environment and
// nothing else: neither secret the host's environment may hold.
TEST_F(key_operations_test, TheListingProgramGetsAMinimalEnvironment) {
    const fs::path seen = path("environment");
    // The shell expands $$ before exec, and cat keeps that process id, so it reads its own
    // environment as the shell passed it on. That is why PWD can appear in it.
    const fs::path script = sb().write("env-keylist", "#!/bin/sh\nexec cat /proc/$$/environ > '" +
                                                          seen.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    set_listing_program(script);
    sb().setenv("KESTRANE_FILER_PASSWORD", "filer secret");
    sb().setenv("LANG", "C.UTF-8");
    sb().setenv("SOME_TOKEN", "t0ken");
    // The script sends its output to the file and lists nothing, so the key cannot be proven; the
    // call serves only to start the program.
    EXPECT_EQ(pgp_km(false).verify_key(service_uid), 0);
    const std::string environment = read_file(seen);
    std::vector<std::string> names;
    // Entries are separated by zero bytes. If the first is LANG=C.UTF-8, of 12 characters, the
    // zero byte is found at 12 and the next entry starts at 13.
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = environment.find('\0', at);
        const std::string entry = environment.substr(at, end - at);
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "PWD") names.push_back(name); // the shell sets PWD itself

        // The last entry may lack its zero byte. Adding 1 to npos would wrap to 0 and start the
        // loop again from the beginning.
        at = end == std::string::npos ? environment.size() : end + 1;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HOME", "LANG", "PATH"})) << environment;
    EXPECT_EQ(environment.find(test_passphrase), std::string::npos);
}

// Listings as the check reads them. The service key on the ring really is
// certified, so the listing alone decides, except where it lies.
TEST_F(key_operations_test, TheListingDecidesByColumns) {
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    // The listing shows a key by its last 8 hex digits, which is what remains of a 40-digit
    // fingerprint from position 32.
    const std::string id = fingerprints_in(data_file("authority.asc"))[0].substr(32);
    // Counted from 0, "sig" and 7 spaces put the key id at column 10; its 8 digits end at 18, and
    // 13 more spaces put the user id at column 31.
    const std::string pad10 = "       ", pad31 = std::string(31 - 18, ' ');
    // The first two rows differ in line ending and in a line before the signature, and both count.
    // The others each spoil one thing: the name, the key id, the user id's presence, the columns
    // (one extra space shifts them all) or the record type.
    const struct {
        std::string listing;
        int expected;
    } cases[] = {
        {"pub\nsig" + pad10 + id + pad31 + authority_uid + "\n", 1},
        {"sig" + pad10 + id + pad31 + authority_uid + "\r\n", 1},
        {"sig" + pad10 + id + pad31 + "Someone Else\n", 0},
        {"sig" + pad10 + "0BADBEEF" + pad31 + authority_uid + "\n", 0},
        {"sig" + pad10 + id + pad31 + "KAMO-ID\n", 0},
        {"sig" + pad10 + id + "\n", 0},
        {"sig " + pad10 + id + pad31 + authority_uid + "\n", 0},
        {"uid" + pad10 + id + pad31 + authority_uid + "\n", 0},
        {"", 0},
    };
    // The handle, the ring and the installed key stay the same throughout, so a changed result can
    // only come from the listing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listing);
        fake_listing(c.listing);
        EXPECT_EQ(km.verify_key(service_uid), c.expected);
    }
}

TEST_F(key_operations_test, AListingThatClaimsTheAuthorityIsNotEnough) {
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(other_uid, data_file("other-secret.asc").c_str()), 1);
    const std::string id = fingerprints_in(data_file("authority.asc"))[0].substr(32);
    // A correct line in the same columns as above: 7 spaces before the key id and 13 after it.
    // Neither an uncertified key nor one with a forged certification may pass on its word.
    fake_listing("sig       " + id + std::string(13, ' ') + authority_uid + "\n");
    EXPECT_EQ(km.verify_key(other_uid), 0);
    ASSERT_EQ(km.replace_key(service_uid, data_file("forged-service.asc").c_str()), 1);
    EXPECT_EQ(km.verify_key(service_uid), 0);

    // A program that cannot be started gives the answer "not proven", not an exception.
    set_listing_program((sb().root() / "no-such-program").string());
    EXPECT_EQ(km.verify_key(other_uid), 0);
}

// The check lists the key in process: no kestrane-keylist anywhere on PATH,
// and still the certified key is proven and the forged one is not, without a
// word to the user either way.
TEST_F(key_operations_test, TheCheckListsTheKeyInProcess) {
    pgp_km km(false);
    set_listing_program("");
    // With an empty folder as the whole PATH, no program can be found by its name.
    const fs::path empty = sb().root() / "empty";
    fs::create_directories(empty);
    sb().setenv("PATH", empty.c_str());
    // Preparing the keyrings in SetUp left messages, which would spoil the check for silence at
    // the end.
    captured::clear();
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    EXPECT_EQ(km.verify_key(service_uid), 1);
    ASSERT_EQ(km.replace_key(service_uid, data_file("forged-service.asc").c_str()), 1);
    EXPECT_EQ(km.verify_key(service_uid), 0);
    EXPECT_EQ(captured::messages, std::vector<std::string>{});
}

TEST_F(key_operations_test, TheListingProgramGetsItsFourArgumentsVerbatim) {
    pgp_km km(false);
    const fs::path args = path("args.txt");
    // printf writes each argument on its own line, so an argument that was split, joined or
    // expanded on the way changes the file.
    const fs::path script = sb().write("recording-keylist", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                                                args.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    set_listing_program(script);
    // If a shell saw this text, the semicolon, the $() and the backquotes would each create a
    // file, and the star would turn into file names.
    const std::string user_id = "Svc; touch pwned $(touch pwned2) `touch pwned3` *";

    EXPECT_EQ(km.verify_key(user_id.c_str()), 0);

    EXPECT_EQ(read_file(args), "+nomanual\n-kvv\n" + user_id + "\n" + PGPKM.pubring + "\n");
    // The names are relative, so they are looked for in the working directory, where the touch
    // commands would have left them.
    for (const char* name : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(name));
}

struct compression_case {
    compression how;
    const char* listed; // GnuPG's packet listing, "" for no compressed packet
    bool smaller;       // the armoured message is well under the filing's size
};

// GoogleTest finds this by the argument's type and uses it in failure output; without it the
// struct would be printed as raw bytes.
void PrintTo(const compression_case& c, std::ostream* os) {
    *os << c.how.algorithm << " " << c.how.level;
}

// Adds the parameter to the existing fixture, so its SetUp prepares the rings anew for each
// compression choice.
class encryption_compression_test : public key_operations_test,
                                    public ::testing::WithParamInterface<compression_case> {};

TEST_P(encryption_compression_test, IsArmouredCompressedAsAskedAndOpensInGnuPG) {
    const compression_case& c = GetParam();
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    // Repetitive lines, about 211,000 bytes in all, leave plenty for either algorithm to compress.
    std::string filing;
    for (int i = 0; i < 4000; ++i)
        filing += "LINE " + std::to_string(i) + " AMOUNT 1200.00 ENTITY 0042 STATEMENT TEXT\r\n";
    const fs::path input = sb().write("filing.pdp", filing);

    ASSERT_EQ(km.encrypt_file(service_uid, input.c_str(), path("filing.asc").c_str(), c.how), 1);

    const std::string armoured = read_file(path("filing.asc"));
    EXPECT_EQ(armoured.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
    // The limit is 40 percent of the filing, about 84,000 bytes. Armour writes 3 bytes as 4
    // characters, so an uncompressed message comes to over 280,000 and lies far on the other side.
    EXPECT_EQ(armoured.size() < filing.size() * 4 / 10, c.smaller) << armoured.size();
    std::string packets;
    // GnuPG, a separate implementation, has to open the message. Its packet listing also tells
    // which algorithm was used, which the size alone cannot.
    EXPECT_EQ(gpg_decrypt(path("filing.asc"), data_file("service-secret.asc"), &packets), filing);
    if (*c.listed != '\0')
        EXPECT_NE(packets.find(c.listed), std::string::npos) << packets;
    else
        EXPECT_EQ(packets.find(":compressed packet:"), std::string::npos) << packets;
}

// OpenPGP numbers the algorithms: 2 is ZLIB, 3 is BZip2.
INSTANTIATE_TEST_SUITE_P(
    Choices, encryption_compression_test,
    ::testing::Values(compression_case{{"ZLIB", 1}, ":compressed packet: algo=2", true},
                      compression_case{{"ZLIB", 9}, ":compressed packet: algo=2", true},
                      compression_case{{"BZip2", 9}, ":compressed packet: algo=3", true},
                      compression_case{{"Uncompressed", 0}, "", false}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must
        // differ: the level keeps ZLIB1 and ZLIB9 apart.
        return std::string(info.param.how.algorithm) + std::to_string(info.param.how.level);
    });

TEST_F(key_operations_test, StreamEncryptionTakesItsTextFromTheReader) {
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    const std::string request = "FilerID=42\nFilerPassword=secret\n";
    std::size_t at = 0;
    // One byte per call: the smallest reads a reader may give.
    const pgp::plain_reader one_byte = [&](char* buffer, std::size_t size) -> std::size_t {
        // Returning 0 ends the stream, so the request's 32 bytes take 32 calls and one more to
        // finish.
        if (at == request.size() || size == 0) return 0;
        buffer[0] = request[at++];
        return 1;
    };
    ASSERT_EQ(km.encrypt_stream(service_uid, one_byte, path("request.asc").c_str()), 1);
    EXPECT_EQ(gpg_decrypt(path("request.asc"), data_file("service-secret.asc")), request);

    // An exception from the reader must not escape through encrypt_stream: it turns into the
    // result 0, and no partly written output stays behind.
    const pgp::plain_reader failing = [](char*, std::size_t) -> std::size_t {
        throw std::runtime_error("source failed");
    };
    EXPECT_EQ(km.encrypt_stream(service_uid, failing, path("failed.asc").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("failed.asc")));
}

TEST_F(key_operations_test, EncryptionToAnUnknownRecipientWritesNothing) {
    pgp_km km(false);
    const fs::path input = sb().write("filing.pdp", "text\n");
    // An earlier output is already there, so the test can tell a refusal that leaves it alone from
    // one that empties or removes it first.
    sb().write("out.asc", "earlier");
    EXPECT_EQ(km.encrypt_file("Nobody", input.c_str(), path("out.asc").c_str()), 0);
    EXPECT_EQ(read_file(path("out.asc")), "earlier");
    EXPECT_EQ(km.encrypt_file(service_uid, path("missing.pdp").c_str(), path("out.asc").c_str()),
              0);
    EXPECT_EQ(read_file(path("out.asc")), "earlier");
}

TEST_F(key_operations_test, ReceiptInstallsTheContentAndKeepsOneBackup) {
    pgp_km km(false);
    // The service's public key must be on the ring, as the signature on each message below is
    // checked with it.
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    const fs::path local = local_public_key();
    const fs::path destination = path("download.txt");

    const auto first = make_message("first\n", local, data_file("service-secret.asc"), "m1.asc");
    ASSERT_EQ(km.receive_file(service_uid, first.c_str(), destination.c_str()), 1);
    EXPECT_EQ(read_file(destination), "first\n");
    // There was nothing to save at the first receipt, so no backup may appear.
    EXPECT_FALSE(fs::exists(path("download.txt.~")));

    const auto second = make_message("second\n", local, data_file("service-secret.asc"), "m2.asc");
    ASSERT_EQ(km.receive_file(service_uid, second.c_str(), destination.c_str()), 1);
    EXPECT_EQ(read_file(destination), "second\n");
    EXPECT_EQ(read_file(path("download.txt.~")), "first\n");

    const auto third = make_message("third\n", local, data_file("service-secret.asc"), "m3.asc");
    ASSERT_EQ(km.receive_file(service_uid, third.c_str(), destination.c_str()), 1);
    // The backup moves one step behind the destination: after the third receipt it holds "second",
    // and "first" is gone.
    EXPECT_EQ(read_file(path("download.txt.~")), "second\n");
}

TEST_F(key_operations_test, RejectedMessagesLeaveTheDestinationUntouched) {
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    // The other signer's key is installed too, so that message is refused for who signed it and
    // not because the signature could not be checked.
    ASSERT_EQ(km.replace_key(other_uid, data_file("other-secret.asc").c_str()), 1);
    const fs::path local = local_public_key();
    const fs::path service_secret = data_file("service-secret.asc");
    std::string tampered = read_file(make_message("x\n", local, service_secret, "t.asc"));
    // Puts in a B where there was an A and an A anywhere else, so the character always changes and
    // still belongs to the armour's alphabet.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    const struct {
        const char* name;
        fs::path message;
        const char* expected_signer;
        // Null leaves the configured pass phrase in use; only the row about a wrong one gives its
        // own.
        const char* passphrase;
    } cases[] = {
        {"signer differs in letter case", make_message("x\n", local, service_secret, "a.asc"),
         "test-filing-service", nullptr},
        {"another signer", make_message("x\n", local, data_file("other-secret.asc"), "b.asc"),
         service_uid, nullptr},
        {"unsigned", make_message("x\n", local, {}, "c.asc"), service_uid, nullptr},
        {"encrypted to another key",
         make_message("x\n", data_file("service.asc"), service_secret, "d.asc"), service_uid,
         nullptr},
        {"wrong pass phrase", make_message("x\n", local, service_secret, "e.asc"), service_uid,
         "not it"},
        {"tampered", sb().write("f.asc", tampered), service_uid, nullptr},
        {"not a message", sb().write("g.asc", "hello\n"), service_uid, nullptr},
        {"missing input", path("absent.asc"), service_uid, nullptr},
    };
    // The destination exists beforehand, so each refusal can be seen to keep both its content and
    // the absence of a backup, which would show that an installation had begun.
    const fs::path destination = sb().write("download.txt", "kept\n");
    captured::messages.clear(); // the keyrings' preparation reports are not what is checked
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(km.receive_file(c.expected_signer, c.message.c_str(), destination.c_str(),
                                  c.passphrase),
                  0);
        EXPECT_EQ(read_file(destination), "kept\n");
        EXPECT_FALSE(fs::exists(path("download.txt.~")));
    }
    EXPECT_TRUE(captured::boxes.empty());
    // Only the wrong pass phrase, which the user can mend, is told.
    EXPECT_EQ(captured::messages,
              (std::vector<std::string>{"        Wrong pass phrase for the local key"}));
}

TEST_F(key_operations_test, AFailedCopyIsShownWithTheSystemsReason) {
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    // The message itself is in order and can be opened, so the failure arises only when its
    // content is to be put in a folder that does not exist.
    const auto message = make_message("x\n", local_public_key(), data_file("service-secret.asc"));
    EXPECT_EQ(km.receive_file(service_uid, message.c_str(), path("no-folder/download.txt").c_str()),
              0);
    ASSERT_EQ(captured::boxes.size(), 1u);
    // The number is the system's error code; 2 is ENOENT, no such file or directory.
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 2");
}

TEST_F(key_operations_test, ExtractKeyWritesTheLocalPublicKeyOnly) {
    pgp_km km(false);
    const fs::path out = path("local.asc");
    ASSERT_EQ(km.extract_key(PGPKM.PGPuser, out.c_str()), 1);
    const std::string block = read_file(out);
    EXPECT_EQ(block.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----", 0), 0u);
    std::vector<pgp::key_info> keys;
    ASSERT_EQ(pgp::read_keys(out.c_str(), keys), 0);
    // The ring holds the authority's key as well, so a single key in the block shows that
    // extract_key picked out one and did not export the whole ring.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].user_id, PGPKM.PGPuser);
    EXPECT_EQ(km.extract_key("Nobody", path("none.asc").c_str()), 0);
    EXPECT_FALSE(fs::exists(path("none.asc")));
}

TEST_F(key_operations_test, KeyringsAreReplacedWholeAndStayPrivate) {
    pgp_km km(false);
    ASSERT_EQ(km.replace_key(service_uid, data_file("service.asc").c_str()), 1);
    struct stat st {};
    ASSERT_EQ(::stat(PGPKM.pvtring, &st), 0);
    // The mask drops the file type bits; what is left must be exactly read and write for the
    // owner, also after the rings were rewritten.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No scratch file is left beside the rings.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(rings())) ++entries;
    // The public and the secret ring, and nothing else, although generating the pair, the refresh
    // and replace_key each saved a ring.
    EXPECT_EQ(entries, 2);
}

} // namespace
} // namespace kestrane::test
