// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "engine/settings.h"
#include "library_fixture.h"
#include "platform/program_path.h"

#include <cstring>
#include <filesystem>

namespace {

using namespace kestrane;
using kestrane::test::library_test;
using kestrane::test::read_file;

// Compared byte for byte with a fresh save, so the order of the keys, their spelling and the last
// line feed all count. A key added to the saved settings needs its line here too.
const char* default_file = "[Settings]\n"
                           "Comm_Method=1\n"
                           "FilerID=\n"
                           "FilerFAX=\n"
                           "FilerEmail=\n"
                           "FileReq=\n"
                           "Entity=\n"
                           "Entity_dnld=\n"
                           "TCPHost=\n"
                           "TCPHost_dnld=\n"
                           "PGPuser=UPZNMDC4\n"
                           "COMport=2\n"
                           "COMbaud=19200\n"
                           "COMparity=n\n"
                           "COMdata=8\n"
                           "COMstop=1\n"
                           "COMdial=ATDT\n"
                           "COMdial_dnld=ATDT\n"
                           "ConnectTimeout=30\n"
                           "IdleTimeout=120\n"
                           "OpeningTimeout=60\n"
                           "Compression=auto\n"
                           "MaxDownloadMB=4096\n";

// Works on the library's global settings (INI, PGPKM, COMstate, LIMITS) and on a file in the
// sandbox's config folder. write_settings only replaces the file, under the name held in
// INI.ini_file; a test has to call load_settings afterwards for the globals to follow.
class settings_test : public library_test {
  protected:
    std::string path() { return settings_path(); }
    void write_settings(const std::string& body) {
        sb().write("config/" + std::string(INI.ini_file), body);
    }
};

// Nothing is written or loaded here beforehand, so the first checks see the values the fixture
// starts with, and the save has to create the whole file from them.
TEST_F(settings_test, no_file_gives_the_defaults_and_a_save_writes_every_key) {
    EXPECT_EQ(INI.Comm_Method, 1);
    EXPECT_STREQ(PGPKM.PGPuser, "UPZNMDC4");
    EXPECT_EQ(COMstate.COMport, 2);
    EXPECT_EQ(COMstate.COMbaud, 19200);
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(read_file(path()), default_file);
}

TEST_F(settings_test, time_limits_are_read_with_their_bounds_and_written_back) {
    struct limit_case {
        const char* stored;
        int32_t expected;
    };
    // 0 stands for "no limit"; a negative or unreadable value means the
    // default; a huge one is cut so that milliseconds still fit.
    const limit_case cases[] = {{"45", 45}, {"0", 0}, {"-5", 30}, {"99999999", 86400}};
    // The same text goes to all three keys, so one row checks three limits. The upper bound of
    // 86400 seconds is 86,400,000 milliseconds, which fits in 32 bits; 99999999 seconds would not.
    for (const limit_case& c : cases) {
        write_settings(std::string("[Settings]\nConnectTimeout=") + c.stored +
                       "\nIdleTimeout=" + c.stored + "\nOpeningTimeout=" + c.stored + "\n");
        load_settings();
        EXPECT_EQ(LIMITS.ConnectTimeout, c.expected) << c.stored;
        // An expected 30 stands for "the default" here, and each limit has its own: 30, 120 and
        // 60. For "-5" the three checks therefore want 30, 120 and 60. This works only while no
        // row stores 30 as a real value.
        EXPECT_EQ(LIMITS.IdleTimeout, c.expected == 30 ? 120 : c.expected) << c.stored;
        EXPECT_EQ(LIMITS.OpeningTimeout, c.expected == 30 ? 60 : c.expected) << c.stored;
    }
    // Filled by position: the 9 goes to the third member, which this test does not check, so
    // OpeningTimeout is the fourth and must come back as 10.
    LIMITS = {7, 8, 9, 10};
    ASSERT_TRUE(save_settings());
    load_settings();
    EXPECT_EQ(LIMITS.ConnectTimeout, 7);
    EXPECT_EQ(LIMITS.IdleTimeout, 8);
    EXPECT_EQ(LIMITS.OpeningTimeout, 10);
}

TEST_F(settings_test, the_file_is_named_after_the_program_and_lives_in_the_config_folder) {
    // The suffix is in capitals, which makes a difference on a file system that tells case apart.
    EXPECT_EQ(std::string(INI.ini_file), platform::program_name() + ".INI");
    EXPECT_EQ(path(), (sb().config() / INI.ini_file).string());
}

// One row: the text in the file, what the field holds after loading, and what the next save writes
// for the same key.
struct cut_case {
    const char* key;
    std::string stored;
    std::string expected_field;
    std::string written_back;
};

// Takes only the parameter interface, because settings_test already brings the GoogleTest base
// class; TestWithParam would add a second one.
class settings_cut_test : public settings_test, public ::testing::WithParamInterface<cut_case> {};

TEST_P(settings_cut_test, values_are_cut_as_the_fields_hold_them) {
    const cut_case& c = GetParam();
    write_settings(std::string("[Settings]\n") + c.key + "=" + c.stored + "\n");
    load_settings();
    const std::string key = c.key;
    // Stays empty for a key without a branch below, so a row for a new key needs its own branch
    // here as well.
    std::string field;
    if (key == "COMstop") field = COMstate.COMstop;
    // Parity and data bits are single characters, so each is wrapped in a string of length one: of
    // "even" only "e" is left.
    if (key == "COMparity") field = std::string(1, COMstate.COMparity);
    if (key == "COMdata") field = std::string(1, COMstate.COMdata);
    if (key == "FilerID") field = INI.FilerID;
    if (key == "FileReq") field = INI.FileReq;
    if (key == "COMbaud") field = std::to_string(COMstate.COMbaud);
    EXPECT_EQ(field, c.expected_field);
    ASSERT_TRUE(save_settings());
    // The line feed in the searched text pins the end of the value. "COMstop=1.5x" would not match
    // "COMstop=1.5" plus a line feed, nor would a FilerID with more than 1023 letters.
    EXPECT_NE(read_file(path()).find(std::string(c.key) + "=" + c.written_back + "\n"),
              std::string::npos);
}

// Text is cut at the end: 2000 letters keep their first 1023, 300 keep 260. A speed without digits
// reads as 0, not as the default 19200. The key serves as the test's name, so a second row for the
// same key would clash, as GoogleTest wants unique names.
INSTANTIATE_TEST_SUITE_P(cases, settings_cut_test,
                         ::testing::Values(cut_case{"COMstop", "1.5x", "1.5", "1.5"},
                                           cut_case{"COMparity", "even", "e", "e"},
                                           cut_case{"COMdata", "7 bits", "7", "7"},
                                           cut_case{"FilerID", std::string(2000, 'f'),
                                                    std::string(1023, 'f'), std::string(1023, 'f')},
                                           cut_case{"FileReq", std::string(300, 'r'),
                                                    std::string(260, 'r'), std::string(260, 'r')},
                                           cut_case{"COMbaud", "fast", "0", "0"}),
                         [](const auto& info) { return std::string(info.param.key); });

TEST_F(settings_test, per_call_parameters_and_secrets_never_reach_the_file) {
    initialize_parameter(FILERPASSWD, "s3cret-Pa55");
    initialize_parameter(SUPERID, "super-0042");
    initialize_parameter(FEEDBACKFILE, "/tmp/feedback-log");
    std::strcpy(INI.md5_digest, "900150983cd24fb0d6963f7d28e17f72");
    INI.UpgradeCheck = "upgrade-probe";
    // The counterpart to the values above: finding it in the file shows that the save did write
    // what was set, so the missing ones are not missing just because nothing was stored.
    initialize_parameter(FILERID, "ACME");
    ASSERT_TRUE(save_settings());
    const std::string text = read_file(path());
    EXPECT_NE(text.find("FilerID=ACME\n"), std::string::npos);
    // Searches for parts, not whole values: the start of the digest and the file name without its
    // folder, so that a shortened form in the file would be noticed too.
    for (const char* secret :
         {"s3cret-Pa55", "super-0042", "feedback-log", "900150983cd2", "upgrade-probe"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(settings_test, a_hand_edited_file_keeps_its_other_content) {
    // The section name and two keys differ in case from what the library writes, a foreign section
    // stands before them, and an unknown key lies between the two known ones.
    write_settings("; my settings\n"
                   "[Recent File List]\n"
                   "File1=/srv/q1.pdp\n"
                   "\n"
                   "[settings]\n"
                   "filerid=ACME\n"
                   "Extra=kept\n"
                   "COMBAUD=2400\n");
    load_settings();
    EXPECT_STREQ(INI.FilerID, "ACME");
    EXPECT_EQ(COMstate.COMbaud, 2400);
    ASSERT_TRUE(save_settings());
    const std::string text = read_file(path());
    // rfind with position 0 can match only at the very start, so this is a "begins with" check.
    // Known keys are rewritten in place in the library's spelling (filerid becomes FilerID,
    // COMBAUD becomes COMbaud), while the comment, the foreign section and Extra keep their
    // places.
    EXPECT_EQ(text.rfind("; my settings\n[Recent File List]\nFile1=/srv/q1.pdp\n\n[settings]\n"
                         "FilerID=ACME\nExtra=kept\nCOMbaud=2400\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("[Settings]"), std::string::npos); // no second section
    // A key the edited file did not have is added with its default.
    EXPECT_NE(text.find("COMdial_dnld=ATDT\n"), std::string::npos);
}

TEST_F(settings_test, the_keyring_folder_follows_kestrane_home_portability_and_xdg) {
    EXPECT_EQ(std::string(PGPKM.pubring), platform::keyring_folder() + "pubring.pgp");
    EXPECT_EQ(std::string(PGPKM.pvtring), platform::keyring_folder() + "secring.pgp");
    const std::string root = sb().root().string();
    struct row {
        const char* name;
        const char* kestrane_home; // null: unset
        const char* data_home;     // null: unset
        bool portable;
        std::string expected;
    };
    // The rows give the order of precedence: a non-empty KESTRANE_HOME, then the program's own
    // folder for a portable tree, then an absolute XDG_DATA_HOME, then .local/share under the home
    // folder. A relative KESTRANE_HOME is resolved against the current folder, whereas a relative
    // XDG_DATA_HOME is skipped.
    const row rows[] = {
        {"data home", nullptr, "/srv/data", false, "/srv/data/kestrane/"},
        {"no data home", nullptr, nullptr, false, root + "/.local/share/kestrane/"},
        {"relative data home is ignored", nullptr, "data", false, root + "/.local/share/kestrane/"},
        {"portable tree", nullptr, "/srv/data", true, "/opt/kestrane/"},
        {"KESTRANE_HOME before all", "/srv/rings", "/srv/data", true, "/srv/rings/"},
        {"relative KESTRANE_HOME", "rings", nullptr, false,
         std::filesystem::current_path().string() + "/rings/"},
        {"empty KESTRANE_HOME", "", "/srv/data", false, "/srv/data/kestrane/"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row sets or unsets both variables, so nothing is carried over from the row before
        // it.
        r.kestrane_home ? sb().setenv("KESTRANE_HOME", r.kestrane_home)
                        : sb().unsetenv("KESTRANE_HOME");
        r.data_home ? sb().setenv("XDG_DATA_HOME", r.data_home) : sb().unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(platform::keyring_folder_for("/opt/kestrane/", r.portable), r.expected);
    }
    // Without HOME the account's home from the password database, never the current folder.
    sb().unsetenv("HOME");
    sb().unsetenv("XDG_DATA_HOME");
    sb().unsetenv("KESTRANE_HOME");
    // The account's home differs from machine to machine, so only the leading slash is checked:
    // the path must be absolute.
    EXPECT_EQ(platform::keyring_folder_for("/usr/bin/", false).rfind('/', 0), 0u);
}

// The folder is taken off first and only then the last suffix: "tool.beta.exe" loses just ".exe",
// and the dot in "/apps.d/run" cuts nothing. folder_of keeps the closing slash, so a file name can
// be appended directly.
TEST(program_path, names_follow_the_last_separator_and_dot) {
    EXPECT_EQ(platform::name_of("/apps/tool.beta.exe"), "tool.beta");
    EXPECT_EQ(platform::name_of("/apps/MVload"), "MVload");
    EXPECT_EQ(platform::name_of("/apps.d/run"), "run");
    EXPECT_EQ(platform::folder_of("/apps/tool.beta.exe"), "/apps/");
}

} // namespace

// Stands outside the unnamed namespace. The library's names are still found without a prefix,
// because the using directive inside that namespace reaches the enclosing scope too.
struct compression_case {
    const char* stored;  // the settings file's value
    const char* kept;    // what the library holds and writes back
    const char* network; // algorithm and level over TCP/IP
    const char* modem;   // and over a modem line
};

class compression_setting_test : public settings_test,
                                 public ::testing::WithParamInterface<compression_case> {};

// Joins both parts into one text, such as "BZip2 9", so that a single comparison covers algorithm
// and level and a failure shows both.
std::string named(const compression& c) {
    return std::string(c.algorithm) + " " + std::to_string(c.level);
}

TEST_P(compression_setting_test, names_the_compression_for_each_line) {
    const compression_case& c = GetParam();
    write_settings(std::string("[Settings]\nCompression=") + c.stored + "\n");
    load_settings();
    EXPECT_EQ(compression_setting(), c.kept);
    // Set directly after the load, and changed again below without another load: the same stored
    // setting has to give the right answer for whichever method is current at the time of the
    // call.
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    EXPECT_EQ(named(transfer_compression()), c.network);
    INI.Comm_Method = KESTRANE_METHOD_DIALUP;
    EXPECT_EQ(named(transfer_compression()), c.modem);
    ASSERT_TRUE(save_settings());
    // The save writes the value in use, not the text that was read: "gzip" turns into "auto" in
    // the file, while "ZLIB9" keeps its capitals.
    EXPECT_NE(read_file(path()).find(std::string("Compression=") + c.kept + "\n"),
              std::string::npos);
}

// Only "auto" tells the lines apart, with ZLIB 1 for the network and BZip2 9 for the modem; a
// named method applies to both. Levels 1 and 9 are accepted, 0 and 10 just beyond them are not.
// The tests are named by index because an empty value could not serve as a name.
INSTANTIATE_TEST_SUITE_P(values, compression_setting_test,
                         ::testing::Values(compression_case{"auto", "auto", "ZLIB 1", "BZip2 9"},
                                           compression_case{"zlib1", "zlib1", "ZLIB 1", "ZLIB 1"},
                                           compression_case{"ZLIB9", "ZLIB9", "ZLIB 9", "ZLIB 9"},
                                           compression_case{"bzip2", "bzip2", "BZip2 9", "BZip2 9"},
                                           compression_case{"none", "none", "Uncompressed 0",
                                                            "Uncompressed 0"},
                                           // Values the library does not know count as the default.
                                           compression_case{"zlib0", "auto", "ZLIB 1", "BZip2 9"},
                                           compression_case{"zlib10", "auto", "ZLIB 1", "BZip2 9"},
                                           compression_case{"gzip", "auto", "ZLIB 1", "BZip2 9"},
                                           compression_case{"", "auto", "ZLIB 1", "BZip2 9"}),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

TEST_F(settings_test, hosts_set_the_compression_only_to_a_known_value) {
    EXPECT_EQ(kestrane_set_compression("bzip2"), 1);
    EXPECT_STREQ(kestrane_compression(), "bzip2");
    // A refused call returns 0 and leaves the earlier choice alone, unlike an unknown value in the
    // file, which falls back to "auto". The last check would show "auto" if the two were treated
    // alike.
    EXPECT_EQ(kestrane_set_compression("zip"), 0);
    EXPECT_EQ(kestrane_set_compression(nullptr), 0);
    EXPECT_STREQ(kestrane_compression(), "bzip2");
}
