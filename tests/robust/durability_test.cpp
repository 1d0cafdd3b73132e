// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A settings save killed with SIGKILL, at every file-system step it takes and
// at moments chosen by the clock, leaves the old file or the new one, whole,
// and nothing in the folder that the next save trips over.
#include "crash_harness.h"
#include "sandbox.h"
#include "settings_generation.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace kestrane::test {
namespace {

const std::string saver = KESTRANE_SETTINGS_SAVER;

class settings_durability : public ::testing::Test {
  protected:
    settings_durability() {
        write_settings(foreign_sections);
        EXPECT_EQ(save(1).status, 0);
        EXPECT_EQ(generation(), 1);
    }

    process_result save(long g) { return run_process({saver, std::to_string(g)}); }

    std::filesystem::path settings() const { return sb.config() / "settings_saver.INI"; }
    void write_settings(const std::string& text) const {
        sb.write("config/settings_saver.INI", text);
    }
    std::optional<long> generation() const { return generation_of(read_file(settings())); }
    std::vector<std::string> leftovers() const {
        return strays(sb.config(), {"settings_saver.INI"});
    }

    sandbox sb;
};

TEST_F(settings_durability, a_save_killed_at_any_step_leaves_the_old_or_the_new_file_whole) {
    const std::string old_text = read_file(settings());
    const auto steps = traced_steps({saver, "2"});
    const auto rename = std::find(steps.begin(), steps.end(), "rename");
    ASSERT_NE(rename, steps.end()) << "a save that renames nothing into place";
    const std::size_t rename_step = static_cast<std::size_t>(rename - steps.begin()) + 1;

    for (std::size_t step = 1; step <= steps.size(); ++step) {
        for (const bool torn : {false, true}) {
            if (torn && steps[step - 1] != "write") continue;
            SCOPED_TRACE("killed at step " + std::to_string(step) + " " + steps[step - 1] +
                         (torn ? " (torn)" : ""));
            write_settings(old_text);
            const auto crashed = run_crashing_at({saver, "2"}, step, torn);
            ASSERT_EQ(crashed.status, killed_status) << crashed.err;
            // Until the rename the old file stands; from it on, the new one.
            EXPECT_EQ(generation(), step <= rename_step ? 1 : 2) << read_file(settings());

            // Whatever the crash left beside it, the next save goes through and
            // leaves nothing behind.
            ASSERT_EQ(save(3).status, 0);
            EXPECT_EQ(generation(), 3);
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
    }
}

TEST_F(settings_durability, saves_killed_at_moments_chosen_by_the_clock) {
    long saved = 1;
    int left_a_temporary = 0;
    for (int i = 0; i < 40; ++i) {
        // Half while it starts and makes its first save, half spread over the
        // saves after that one.
        const std::chrono::microseconds delay((i * 997) % 3000);
        const std::string first = std::to_string(saved + 1);
        const auto r =
            run_killed_after({saver, first, "--loop"}, delay, {}, i % 2 == 0 ? "" : first + "\n");
        ASSERT_EQ(r.status, killed_status) << r.out;
        long last = saved;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && !lines.eof()) last = std::stol(line);
        const auto g = generation();
        ASSERT_TRUE(g) << "after " << delay.count() << " us: " << read_file(settings());
        // The last save it reported, or the one it was making.
        EXPECT_TRUE(*g == last || *g == last + 1) << *g << " after " << last;
        left_a_temporary += !leftovers().empty();
        saved = std::max(*g, last);
    }
    std::printf("40 kills, %d left a temporary\n", left_a_temporary);
    ASSERT_EQ(save(saved + 1).status, 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Each saver goes on saving while the other does: both are killed only once
// each has saved twice more after both had made their first save.
TEST_F(settings_durability, saves_from_two_processes_take_turns) {
    running_program a({saver, "1000", "--loop"});
    running_program b({saver, "2000", "--loop"});
    // The file is read whole all the while they overwrite each other's saves.
    int reads = 0;
    const auto keep_reading_until = [&](const std::string& in_a, const std::string& in_b) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (a.output().find(in_a) == std::string::npos ||
               b.output().find(in_b) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= until || (a.ended() && b.ended())) return false;
            EXPECT_TRUE(generation()) << "read " << reads;
            ++reads;
            while (a.read_more()) {
            }
            while (b.read_more()) {
            }
        }
        return true;
    };
    ASSERT_TRUE(keep_reading_until("1000\n", "2000\n"))
        << "waited 30 s for each saver's first save:\n"
        << a.output() << "\n"
        << b.output();
    const auto two_after_the_last = [](const std::string& out) { // its last whole line
        const auto end = out.rfind('\n');
        const auto start = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
        const auto from = start == std::string::npos ? 0 : start + 1;
        return std::to_string(std::stol(out.substr(from, end - from)) + 2) + "\n";
    };
    const std::string then_a = two_after_the_last(a.output());
    const std::string then_b = two_after_the_last(b.output());
    ASSERT_TRUE(keep_reading_until(then_a, then_b))
        << "waited 30 s for saves " << then_a << " and " << then_b << " of the two savers:\n"
        << a.output() << "\n"
        << b.output();
    EXPECT_EQ(a.kill().status, killed_status);
    EXPECT_EQ(b.kill().status, killed_status);
    EXPECT_TRUE(generation());
    ASSERT_EQ(save(5).status, 0);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

} // namespace
} // namespace kestrane::test
