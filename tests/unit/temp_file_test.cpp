// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "base/temp_file.h"
#include "file_lock.h"
#include "platform/temp_name.h"
#include "sandbox.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using kestrane::temp_file;
using kestrane::test::sandbox;

TEST(temp_file, two_guards_get_distinct_owner_only_files_in_tmpdir) {
    sandbox sb;
    temp_file a("zev"), b("zev");
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    EXPECT_STRNE(a.name(), b.name());
    for (const temp_file* t : {&a, &b}) {
        const fs::path p = t->name();
        EXPECT_EQ(p.parent_path(), sb.tmp());
        EXPECT_EQ(p.filename().string().rfind("zev", 0), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(t->name(), &st), 0);
        // The mask leaves only the permission bits: read and write for the owner, nothing for
        // group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(temp_file, the_file_is_gone_on_every_way_out) {
    sandbox sb;
    std::string name;
    {
        temp_file t("zev");
        name = t.name();
    }
    EXPECT_FALSE(fs::exists(name));
    try {
        temp_file t("zev");
        name = t.name();
        // Leaves the block by an exception, so the file can only be removed by the guard's
        // destructor during unwinding.
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(name));
    {
        temp_file t("zev");
        fs::remove(t.name()); // already gone: the guard ends quietly
    }
}

// Unset (the Debian default), empty, missing or a file: /tmp, never the
// current folder, which may be / or another folder the user cannot write.
TEST(temp_file, without_a_usable_tmpdir_scratch_files_go_to_tmp) {
    sandbox sb;
    const fs::path file = sb.write("a-file", "x");
    const fs::path previous = fs::current_path();
    // Makes the sandbox root the current folder, so a scratch file put there by mistake shows up
    // in the listing below.
    fs::current_path(sb.root());
    // The optional keeps an unset variable apart from an empty one; both must lead to /tmp.
    for (const std::optional<std::string>& tmpdir :
         std::initializer_list<std::optional<std::string>>{
             std::nullopt, "", (sb.root() / "missing").string(), file.string()}) {
        SCOPED_TRACE(tmpdir.value_or("(unset)"));
        if (tmpdir)
            sb.setenv("TMPDIR", tmpdir->c_str());
        else
            sb.unsetenv("TMPDIR");
        temp_file t("zev");
        ASSERT_TRUE(t.valid());
        EXPECT_EQ(fs::path(t.name()).parent_path(), fs::path("/tmp"));
        EXPECT_TRUE(fs::exists(t.name()));
        for (const auto& entry : fs::directory_iterator(sb.root()))
            EXPECT_NE(entry.path().filename().string().rfind("zev", 0), 0u) << entry.path();
    }
    // The current folder belongs to the whole process, so later tests would otherwise start in
    // this one.
    fs::current_path(previous);
}

// Scratch files of runs that are gone: a run killed with SIGKILL keeps its
// files, and the next one removes them, but never a living run's.
class abandoned_scratch : public ::testing::Test {
  protected:
    // A child process that makes `count` scratch files and then either dies
    // at once, as under SIGKILL, or waits until `release` is written to.
    struct other_run {
        pid_t pid = -1;
        int release = -1;
        std::vector<std::string> files;
    };
    // The child sends one path per line through the first pipe and closes it, so all its files
    // exist by the time this returns. The second pipe holds a living child until finish(). A dying
    // child is already reaped on return.
    other_run start_run(int count, bool dies) {
        int names[2], hold[2];
        EXPECT_EQ(::pipe(names), 0);
        EXPECT_EQ(::pipe(hold), 0);
        other_run run;
        run.pid = ::fork();
        if (run.pid == 0) {
            ::close(names[0]);
            ::close(hold[1]);
            // Plain pointers that are never deleted: no guard's destructor runs, so the files
            // outlive the child.
            std::vector<temp_file*> kept;
            for (int i = 0; i < count; ++i) {
                kept.push_back(new temp_file("zev"));
                const std::string line = std::string(kept.back()->name()) + "\n";
                [[maybe_unused]] auto n = ::write(names[1], line.data(), line.size());
            }
            ::close(names[1]);
            if (dies) ::raise(SIGKILL);
            char byte;
            [[maybe_unused]] auto n = ::read(hold[0], &byte, 1);
            ::_exit(0); // its files stay, like a crash after the wait
        }
        ::close(names[1]);
        ::close(hold[0]);
        run.release = hold[1];
        std::string text;
        char buffer[512];
        // Ends only when no write end is open any more, which is why the parent closed its own
        // copy first.
        for (ssize_t n; (n = ::read(names[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        ::close(names[0]);
        // Cuts the text at each newline, so "a\nb\n" gives two names and no empty third.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            run.files.push_back(text.substr(at, end - at));
        if (dies) finish(run);
        return run;
    }
    // Closing the pipe ends the child's read without a byte being sent. Waiting then makes sure
    // the process is gone, and its open files closed, before the test goes on. For a killed child
    // this only collects the exit.
    void finish(other_run& run) {
        if (run.release >= 0) ::close(run.release);
        run.release = -1;
        int status = 0;
        ::waitpid(run.pid, &status, 0);
    }
    // Makes every scratch file old enough to be judged.
    void age_all() {
        // Sets both times one minute back. The links themselves are changed, not their targets,
        // because the link in the test below points to a file that is never made.
        const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        for (const auto& entry : fs::directory_iterator(sb.tmp()))
            ::utimensat(AT_FDCWD, entry.path().c_str(), old, AT_SYMLINK_NOFOLLOW);
    }
    std::set<std::string> left() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(sb.tmp()))
            names.insert(entry.path().filename().string());
        return names;
    }

    sandbox sb;
};

// Sets the files of a dead run beside those of a living run, of this process and of strangers,
// then sweeps once. Only the dead run's three files and its lock may go.
TEST_F(abandoned_scratch, a_killed_runs_files_and_lock_are_removed_and_nothing_else) {
    other_run killed = start_run(3, true);
    ASSERT_EQ(killed.files.size(), 3u);
    other_run living = start_run(1, false);
    // Made after both forks, so neither child has a copy of this guard.
    temp_file own("zev");
    // Look-alikes that are not this library's scratch files of a gone run.
    const std::string foreign[] = {"zev12345678", "zevfoo", "zev99999999-1-but-a-link"};
    sb.write("tmp/zev12345678", "an earlier version's file");
    sb.write("tmp/zevfoo", "another program's");
    fs::create_symlink(sb.root() / "elsewhere", sb.tmp() / foreign[2]);
    // Named like the killed run's files, but another user's (only root can make one).
    const std::string strangers = "zev" + std::to_string(killed.pid) + "-of-another-user";
    if (::geteuid() == 0) {
        sb.write("tmp/" + strangers, "not ours");
        ASSERT_EQ(::chown((sb.tmp() / strangers).c_str(), 65534, 65534), 0);
    }
    age_all();
    const std::string killed_lock = "zev" + std::to_string(killed.pid) + ".lock";
    // The lock must have survived the kill; otherwise its absence after the sweep would prove
    // nothing.
    ASSERT_TRUE(left().count(killed_lock));

    kestrane::platform::remove_abandoned_scratch_files("zev");

    const std::set<std::string> now = left();
    for (const std::string& file : killed.files) EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_FALSE(now.count(killed_lock));
    EXPECT_TRUE(fs::exists(living.files[0]));
    EXPECT_TRUE(now.count("zev" + std::to_string(living.pid) + ".lock"));
    EXPECT_TRUE(fs::exists(own.name()));
    for (const std::string& name : foreign) EXPECT_TRUE(now.count(name)) << name;
    if (::geteuid() == 0) {
        EXPECT_TRUE(now.count(strangers));
    }

    // Once the living run is gone without cleaning up, its files go too.
    finish(living);
    age_all();
    kestrane::platform::remove_abandoned_scratch_files("zev");
    EXPECT_FALSE(fs::exists(living.files[0]));
    EXPECT_TRUE(fs::exists(own.name()));
}

// The same sweep runs twice and only the file's age changes in between, so age alone decides.
TEST_F(abandoned_scratch, files_made_a_moment_ago_are_left_for_later) {
    other_run killed = start_run(1, true);
    kestrane::platform::remove_abandoned_scratch_files("zev");
    EXPECT_TRUE(fs::exists(killed.files[0])) << "too young to judge";
    age_all();
    kestrane::platform::remove_abandoned_scratch_files("zev");
    EXPECT_FALSE(fs::exists(killed.files[0]));
}

TEST(temp_file, the_lock_that_marks_a_runs_files_goes_with_its_last_file) {
    sandbox sb;
    const std::string lock = (sb.tmp() / ("zev" + std::to_string(::getpid()) + ".lock")).string();
    {
        temp_file a("zev");
        {
            temp_file b("zev");
            EXPECT_TRUE(kestrane::locked_elsewhere(lock));
        }
        EXPECT_TRUE(kestrane::locked_elsewhere(lock)) << "a still needs it";
    }
    EXPECT_FALSE(fs::exists(lock));
}

} // namespace
