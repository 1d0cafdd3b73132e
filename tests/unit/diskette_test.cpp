// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "engine/dispatch.h"
#include "library_fixture.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestrane::test::captured;
using kestrane::test::library_test;
using kestrane::test::read_file;

// A folder standing in for a medium, as a test cannot mount one.
void mark_medium(const fs::path& folder) {
    // Opening the stream is what creates the mark; the file stays empty.
    std::ofstream(folder / ".kestrane-medium").flush();
}

// Nothing on the medium but its mark.
bool blank(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != ".kestrane-medium") return false;
    return true;
}

// Gives each test a marked, empty folder as drive A:, no drive B:, and a filing to send. The
// folder and both variables belong to the fixture's sandbox, so a test may change them freely.
// upload() selects the method and sends the filing in one step.
class diskette_test : public library_test {
  protected:
    void SetUp() override {
        library_test::SetUp();
        drive_a = sb().root() / "floppy-a";
        fs::create_directories(drive_a);
        mark_medium(drive_a);
        sb().setenv("KESTRANE_DRIVE_A", drive_a.c_str());
        // A drive B: set in the environment the tests were started from would otherwise reach the
        // case that expects none.
        sb().unsetenv("KESTRANE_DRIVE_B");
        std::string bytes;
        // 16384 bytes, in which each byte value occurs 64 times. Zero bytes and line ends are
        // among them, so a copy that stopped at a zero or converted text would differ from the
        // source.
        for (int i = 0; i < 256 * 64; ++i) bytes += static_cast<char>(i % 256);
        filing = sb().write("work/q3 filing.pdp", bytes);
        // Only the address matters: the prompt's owner is compared with it later.
        INI.host_window = &host_window_marker;
    }
    int16_t upload(int16_t method) {
        initialize_comm_method(&method);
        return upload_file(filing.c_str(), nullptr, nullptr);
    }

    fs::path drive_a, filing;
    int host_window_marker = 0;
};

TEST_F(diskette_test, a_blank_diskette_receives_the_filing_byte_for_byte) {
    EXPECT_EQ(upload(KESTRANE_METHOD_DRIVE_A), KESTRANE_DONE);
    // The whole list is compared, so an extra or reordered status line fails the test too.
    EXPECT_EQ(captured::messages, (std::vector<std::string>{"    Using A:", "    Copying"}));
    ASSERT_EQ(captured::boxes.size(), 1u);
    const auto& prompt = captured::boxes[0];
    EXPECT_EQ(prompt.text, "Please insert a formatted, blank diskette into drive A:");
    EXPECT_EQ(prompt.caption, "KESTRANE");
    EXPECT_EQ(prompt.icon, KESTRANE_MB_ICONINFORMATION);
    EXPECT_EQ(prompt.buttons, KESTRANE_MB_OKCANCEL);
    EXPECT_EQ(prompt.owner, &host_window_marker);
    // The copy keeps the filing's name, space included, but not its work folder.
    EXPECT_EQ(read_file(drive_a / "q3 filing.pdp"), read_file(filing));
}

TEST_F(diskette_test, a_second_upload_stops_at_the_blank_test) {
    // The first upload is there to leave a file on the medium. The capture is then cleared, so
    // that the second run's messages are compared alone.
    ASSERT_EQ(upload(KESTRANE_METHOD_DRIVE_A), KESTRANE_DONE);
    captured::clear();
    EXPECT_EQ(upload(KESTRANE_METHOD_DRIVE_A), KESTRANE_STOPPED);
    EXPECT_EQ(captured::messages,
              (std::vector<std::string>{"    Using A:", "    Diskette is not blank !"}));
}

TEST_F(diskette_test, outcomes_that_stop_or_fail) {
    // The box count shows how far each run came: 0 when the drive is missing, as that is found
    // before the prompt, and 1 when the prompt was shown, whether it was cancelled or the copy
    // failed after it.
    struct {
        const char* name;
        int16_t method;
        int answer;
        bool remove_source;
        int16_t result;
        std::vector<std::string> messages;
        std::size_t boxes;
    } const cases[] = {
        {"only drive A: exists",
         KESTRANE_METHOD_DRIVE_B,
         KESTRANE_IDOK,
         false,
         KESTRANE_STOPPED,
         {"    Using B:", "    Drive not found !"},
         0},
        {"the user cancels",
         KESTRANE_METHOD_DRIVE_A,
         KESTRANE_IDCANCEL,
         false,
         KESTRANE_STOPPED,
         {"    Using A:"},
         1},
        {"the copy fails",
         KESTRANE_METHOD_DRIVE_A,
         KESTRANE_IDOK,
         true,
         KESTRANE_FAILED,
         {"    Using A:", "    Copying"},
         1},
    };
    // The cases share one drive and one filing, so each must leave the drive blank and the filing
    // in place for the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        captured::box_answer = c.answer;
        // Read before the source is removed, so that the filing can be written back with the same
        // bytes at the end of the round.
        const std::string kept = read_file(filing);
        if (c.remove_source) fs::remove(filing);
        EXPECT_EQ(upload(c.method), c.result);
        EXPECT_EQ(captured::messages, c.messages);
        EXPECT_EQ(captured::boxes.size(), c.boxes);
        // Checked in each case, so a failed copy may not leave even an empty file behind.
        EXPECT_TRUE(blank(drive_a));
        if (c.remove_source) sb().write("work/q3 filing.pdp", kept);
    }
}

// Drive B: gets a folder and mark of its own here, since the fixture sets up only A:.
TEST_F(diskette_test, the_prompt_names_drive_b) {
    const auto drive_b = sb().root() / "floppy-b";
    fs::create_directories(drive_b);
    mark_medium(drive_b);
    sb().setenv("KESTRANE_DRIVE_B", drive_b.c_str());
    EXPECT_EQ(upload(KESTRANE_METHOD_DRIVE_B), KESTRANE_DONE);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].text, "Please insert a formatted, blank diskette into drive B:");
    EXPECT_TRUE(fs::exists(drive_b / "q3 filing.pdp"));
}

// A folder of the system disk (an empty mount point with nothing mounted)
// is no drive; a mount point is one even without the mark.
TEST_F(diskette_test, only_a_mount_point_or_a_marked_folder_is_a_medium) {
    const auto unmounted = sb().root() / "mnt-floppy";
    fs::create_directories(unmounted);
    sb().setenv("KESTRANE_DRIVE_A", unmounted.c_str());
    EXPECT_EQ(upload(KESTRANE_METHOD_DRIVE_A), KESTRANE_STOPPED);
    // Only the last message is compared; what matters is the reason the run stopped.
    EXPECT_EQ(captured::messages.back(), "    Drive not found !");
    EXPECT_TRUE(fs::is_empty(unmounted)) << "nothing was copied onto the system disk";

    // /proc is mounted on its own device and holds entries: a medium, not blank.
    captured::clear();
    sb().setenv("KESTRANE_DRIVE_A", "/proc");
    EXPECT_EQ(upload(KESTRANE_METHOD_DRIVE_A), KESTRANE_STOPPED);
    EXPECT_EQ(captured::messages.back(), "    Diskette is not blank !");
}

// The mark itself does not make a medium look used.
TEST_F(diskette_test, the_mark_alone_leaves_the_medium_blank) {
    ASSERT_TRUE(fs::exists(drive_a / ".kestrane-medium"));
    EXPECT_EQ(upload(KESTRANE_METHOD_DRIVE_A), KESTRANE_DONE);
}

// Unlike the unmarked folder above, the path does not exist at all; both must end in the same
// message.
TEST_F(diskette_test, a_drive_variable_naming_no_folder_is_no_drive) {
    sb().setenv("KESTRANE_DRIVE_A", (sb().root() / "not-mounted").c_str());
    EXPECT_EQ(upload(KESTRANE_METHOD_DRIVE_A), KESTRANE_STOPPED);
    EXPECT_EQ(captured::messages.back(), "    Drive not found !");
}

TEST_F(diskette_test, a_full_diskette_leaves_no_partial_file) {
    // A file-size limit makes the copy's writes fail part-way, as a full medium would.
    const pid_t child = ::fork();
    // The limit is set in a child process because it covers every file the process writes, and a
    // lowered hard limit cannot in general be raised again.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process at the limit. Ignored, it lets the write fail
        // with an error that the copy has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The filing has 16384 bytes, so the copy can write at most its first 4096 before a write
        // fails.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child reports through its exit status, 0 only if the upload failed and the drive is
        // blank again. It leaves by _exit, so the fixture's teardown does not run in it and delete
        // the sandbox the parent still uses.
        const int16_t result = upload(KESTRANE_METHOD_DRIVE_A);
        ::_exit(result == KESTRANE_FAILED && blank(drive_a) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells a child killed by a signal from one that ended with status 1.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
