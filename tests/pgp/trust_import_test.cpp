// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Installing the agency's trust file: what is refused, and that a refusal
// leaves the installed file as it was.
#include "pgp_fixture.h"

#include "trust/trust_import.h"

#include <functional>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

// The installed file lies in the sandbox's configuration folder, apart from the copy at the
// sandbox root that pgp_test::SetUp names in KESTRANE_TRUSTED_KEYS.
class trust_import_test : public pgp_test {
  protected:
    fs::path installed() { return sb().config() / "kestrane/trusted-keys.asc"; }
};

TEST_F(trust_import_test, an_authority_file_is_installed_as_it_stands) {
    const auto r = import_trust_file(data_file("authority.asc").string());
    ASSERT_TRUE(r.installed) << r.text;
    // On success the text of the result is the path of the installed file; on a refusal it holds
    // the reason.
    EXPECT_EQ(r.text, installed().string());
    EXPECT_EQ(read_file(installed()), read_file(data_file("authority.asc")));
    ASSERT_EQ(r.keys.size(), 1u);
    EXPECT_EQ(r.keys[0].user_id, authority_uid);
    EXPECT_EQ(r.keys[0].fingerprint, fingerprints_in(data_file("authority.asc"))[0]);
    // A fresh account: the folder came with its parents, owner-only.
    EXPECT_EQ(fs::status(installed().parent_path()).permissions(), fs::perms::owner_all);
}

TEST_F(trust_import_test, anything_but_valid_authority_keys_is_refused_and_changes_nothing) {
    const std::string armour_start = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n";
    struct row {
        const char* name;
        // A function, not a path, since several rows write the same x.asc. The file is made when
        // its row runs; made in advance, each would have been overwritten by the next.
        std::function<fs::path()> file;
        std::string reason;
    };
    // The binary row gives the length 3 explicitly, because its second byte is zero and would end
    // a plain C string after one byte.
    const std::vector<row> rows = {
        {"missing", [&] { return sb().root() / "absent.asc"; }, "No such file or directory"},
        {"no key", [&] { return sb().write("x.asc", "not a key\n"); }, "no ASCII-armoured public"},
        {"binary", [&] { return sb().write("x.gpg", std::string("\x99\x00\x33", 3)); },
         "not ASCII-armoured text"},
        {"armour without a key",
         [&] {
             return sb().write("x.asc",
                               armour_start + "AAAA\n-----END PGP PUBLIC KEY BLOCK-----\n");
         },
         "no public key could be read"},
        {"a secret key beside the authority",
         [&] {
             return sb().write("x.asc", read_file(data_file("authority.asc")) +
                                            read_file(data_file("other-secret.asc")));
         },
         "it holds a secret key"},
        {"larger than 1 MiB",
         [&] {
             // Line feeds alone fill 1 << 20 = 1,048,576 bytes, so together with the key the file
             // is over the limit, while the key in it is still a valid one.
             return sb().write("x.asc",
                               read_file(data_file("authority.asc")) + std::string(1 << 20, '\n'));
         },
         "larger than 1 MiB"},
        {"revoked", [] { return data_file("revoked-authority.asc"); }, "is revoked, has expired"},
        {"expired", [] { return data_file("expired-authority.asc"); }, "is revoked, has expired"},
    };
    // A good file is installed first, so that a refusal which emptied or replaced the installed
    // file would show up as a difference.
    ASSERT_TRUE(import_trust_file(data_file("authority.asc").string()).installed);
    const std::string before = read_file(installed());
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path file = r.file();
        const auto result = import_trust_file(file.string());
        EXPECT_FALSE(result.installed);
        // The message has to begin with the path of the refused file, followed by a colon and a
        // space; the reason may stand anywhere after it.
        EXPECT_EQ(result.text.rfind(file.string() + ": ", 0), 0u) << result.text;
        EXPECT_NE(result.text.find(r.reason), std::string::npos) << result.text;
        EXPECT_EQ(read_file(installed()), before);
        EXPECT_TRUE(fs::is_empty(sb().tmp())) << "a scratch copy was left";
        // The name is fixed on purpose of the rows that use committed files: removing the row's
        // own path would delete test data. Where no x.asc was written, nothing happens.
        fs::remove(sb().root() / "x.asc");
    }
}

} // namespace
} // namespace kestrane::test
