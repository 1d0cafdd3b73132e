// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "profile_file.h"
#include "sandbox.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

using kestrane::test::read_file;
using kestrane::test::sandbox;

// Sample settings text for the tests of lookup and of saving, written the way a person might leave
// it: odd letter case, blanks around a key and its value, a quoted value, comments, and one key
// name in two sections. The tests load it through a sandbox file, change it in memory and compare
// the saved bytes, so a change here must be carried over to the text expected after the save.
const char* hand_edited = "; written by hand\n"
                          "[Recent File List]\n"
                          "File1=/home/f/q1.pdp\n"
                          "\n"
                          "[SETTINGS]\n"
                          "  filerid = ACME-7  \n"
                          "; the agency\n"
                          "ENTITY=\"SEC\"\n"
                          "\n"
                          "[Other]\n"
                          "FilerID=not this one\n";

TEST(profile_file, finds_sections_and_keys_regardless_of_letter_case) {
    sandbox sb;
    const auto f = profile_file::load(sb.write("x.INI", hand_edited).string());
    EXPECT_EQ(f.get("Settings", "FilerID"), "ACME-7");
    EXPECT_EQ(f.get("settings", "Entity"), "SEC"); // one pair of enclosing quotes is dropped
    EXPECT_EQ(f.get("recent file list", "file1"), "/home/f/q1.pdp");
    EXPECT_EQ(f.get("Settings", "the agency"), std::nullopt); // comments are not keys
    EXPECT_EQ(f.get("Missing", "FilerID"), std::nullopt);
}

// Compares the whole saved file, not single values, so that a comment, blank line or quote lost on
// the way from load to save is noticed.
TEST(profile_file, setting_keys_keeps_every_other_line) {
    sandbox sb;
    const auto path = sb.write("x.INI", hand_edited).string();
    auto f = profile_file::load(path);
    // Replaces the line in place and in the caller's spelling: "  filerid = ACME-7  " becomes
    // "FilerID=NEW". The key of the same name under [Other] must stay as it is.
    f.set("Settings", "FilerID", "NEW");
    // A new key goes after the last line of its section that is not blank, so the empty line
    // before [Other] still parts the two sections.
    f.set("Settings", "TCPHost", "filing.example");
    // A section that does not exist yet is added at the end of the file, after an empty line.
    f.set("Fresh", "Key", "v");
    ASSERT_TRUE(f.save(path));
    EXPECT_EQ(read_file(path), "; written by hand\n"
                               "[Recent File List]\n"
                               "File1=/home/f/q1.pdp\n"
                               "\n"
                               "[SETTINGS]\n"
                               "FilerID=NEW\n"
                               "; the agency\n"
                               "ENTITY=\"SEC\"\n"
                               "TCPHost=filing.example\n"
                               "\n"
                               "[Other]\n"
                               "FilerID=not this one\n"
                               "\n"
                               "[Fresh]\n"
                               "Key=v\n");
}

TEST(profile_file, a_value_is_one_line) {
    profile_file f;
    // The value ends at its line feed. Written out whole, its second half would come back as a
    // TCPHost setting at the next load.
    f.set("Settings", "FilerID", "ACME\nTCPHost=elsewhere");
    EXPECT_EQ(f.get("Settings", "FilerID"), "ACME");
    EXPECT_EQ(f.get("Settings", "TCPHost"), std::nullopt);
}

TEST(profile_file, integers_are_read_as_the_platform_reads_them) {
    profile_file f;
    const std::pair<const char*, long> cases[] = {
        {"19200", 19200}, {" 42 ", 42}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-3", -3}, {"+7", 7}};
    // The same key is set anew for each text. Digits are read up to the first other character, so
    // "12abc" gives 12, and "abc" gives 0 rather than the default.
    for (const auto& [text, expected] : cases) {
        f.set("S", "K", text);
        EXPECT_EQ(f.get_int("S", "K", 99), expected) << text;
    }
    // The default is for a missing key alone; 99 is none of the values expected above, so a
    // default used by mistake would show.
    EXPECT_EQ(f.get_int("S", "absent", 99), 99);
}

TEST(profile_file, texts_are_cut_to_the_buffer_they_fill) {
    profile_file f;
    f.set("S", "K", std::string(2000, 'x'));
    // The size includes the terminating null, as for a C buffer: 1024 leaves room for 1023
    // characters.
    EXPECT_EQ(f.get_text("S", "K", "", 1024).size(), 1023u);
    // The default is cut by the same rule: a buffer of 5 holds "fall" and the null.
    EXPECT_EQ(f.get_text("S", "absent", "fallback", 5), "fall");
}

TEST(profile_file, save_creates_folders_and_replaces_atomically) {
    sandbox sb;
    // Nothing in the test makes a or a/b, so the save has to make both levels.
    const auto path = (sb.root() / "a/b/c.INI").string();
    profile_file f;
    f.set("S", "K", "1");
    ASSERT_TRUE(f.save(path));
    EXPECT_EQ(read_file(path), "[S]\nK=1\n");
    // Nothing but the file itself is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sb.root() / "a/b"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(profile_file, a_failed_save_leaves_the_old_file_whole) {
    sandbox sb;
    // A folder where the temporary would go cannot be made: its parent is a file.
    sb.write("blocker", "x");
    profile_file f;
    f.set("S", "K", "1");
    EXPECT_FALSE(f.save((sb.root() / "blocker/s.INI").string()));
    EXPECT_EQ(read_file(sb.root() / "blocker"), "x");
}

TEST(profile_file, erase_removes_every_copy_of_a_repeated_key) {
    auto f = profile_file::parse("[S]\nK=1\nk=2\n[T]\nK=3\n");
    // Letter case does not matter here either, so K=1 and k=2 are copies of one key. Were just the
    // first removed, the second would become the value.
    f.erase("s", "K");
    EXPECT_EQ(f.get("S", "K"), std::nullopt);
    EXPECT_EQ(f.get("T", "K"), "3");
    EXPECT_EQ(f.lines(), (std::vector<std::string>{"[S]", "[T]", "K=3"}));
}

// What lies at the temporary's name (left by a killed save, or put there by
// someone else) is taken over or removed, never written through.
TEST(profile_file, save_never_writes_through_what_lies_at_its_temporary) {
    sandbox sb;
    const auto path = sb.root() / "s.INI";
    const auto temp = sb.root() / "s.INI.tmp";
    const auto other = sb.write("other.txt", "someone else's");
    profile_file f;
    f.set("S", "K", "1");
    // The order matters: each turn starts from a free temporary name, left so by the save before
    // it. Making a link fails where something already exists.
    for (const auto& make : std::vector<std::function<void()>>{
             [&] { sb.write("s.INI.tmp", "[S]\nK=half a sa"); },
             [&] { // left by a save of a read-only file (no obstacle when run as root)
                 sb.write("s.INI.tmp", "[S]\nK=half a sa");
                 // A read-only file cannot be opened for writing by an ordinary user, but it can
                 // be removed, since that depends on the rights of its folder.
                 std::filesystem::permissions(temp, std::filesystem::perms::owner_read);
             },
             [&] { std::filesystem::create_hard_link(other, temp); },
             [&] { std::filesystem::create_symlink(other, temp); }}) {
        make();
        ASSERT_TRUE(f.save(path.string()));
        EXPECT_EQ(read_file(path), "[S]\nK=1\n");
        // symlink_status looks at the link itself. Following it would report a link whose target
        // is gone as absent.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
        // Both links lead to this file, so opening the temporary and writing into it would have
        // changed this text.
        EXPECT_EQ(read_file(other), "someone else's");
    }
}

TEST(profile_file, reads_crlf_files) {
    sandbox sb;
    // The carriage return must come off the section line for the lookup to succeed. The number
    // alone would not show it, as text after the digits is ignored; the default of 2 tells a
    // failed lookup from the 3.
    const auto f = profile_file::load(sb.write("w.INI", "[Settings]\r\nCOMport=3\r\n").string());
    EXPECT_EQ(f.get_int("Settings", "COMport", 2), 3);
}

TEST(profile_path, bare_names_live_in_the_config_folder) {
    sandbox sb;
    EXPECT_EQ(profile_path("MVload.INI"), (sb.config() / "MVload.INI").string());
    EXPECT_EQ(profile_path("/etc/x.INI"), "/etc/x.INI");
    sb.unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(profile_path("MVload.INI"), (sb.root() / ".config/MVload.INI").string());
    // The XDG rules accept absolute paths only, so a relative one counts as unset and the folder
    // under HOME is used.
    sb.setenv("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(profile_path("MVload.INI"), (sb.root() / ".config/MVload.INI").string());
    // Without HOME (a service's or a cron job's environment), never the current folder.
    for (const char* home : {"", "relative"}) {
        sb.setenv("HOME", home);
        // rfind from position 0 can match only at the start, so this asks whether the path begins
        // with a slash.
        EXPECT_EQ(profile_path("MVload.INI").rfind('/', 0), 0u) << profile_path("MVload.INI");
    }
    sb.unsetenv("HOME");
    EXPECT_EQ(profile_path("MVload.INI").rfind('/', 0), 0u) << profile_path("MVload.INI");
}

} // namespace

namespace {
TEST(profile_file, a_failed_save_is_reported_once_per_process_with_its_reason) {
    sandbox sb;
    const auto file = sb.write("a-file", "x");
    // A regular file stands where a folder is needed, which makes the save fail with "Not a
    // directory" whoever runs the test.
    const std::string path = (file / "MVload.INI").string();
    profile_file settings = profile_file::parse("[Settings]\nFilerID=F1\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(settings.save_or_report(path));
    // Fails like the first call and still returns false, but adds no second line to the captured
    // output.
    EXPECT_FALSE(settings.save_or_report(path));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Settings not saved: " + path + ": Not a directory\n");
}
} // namespace
