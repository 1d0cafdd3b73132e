// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The journal's database: a damaged file is moved aside and a new journal
// started, and no state of the journal ever fails a transfer.
#include "engine/transfer_journal.h"
#include "journal/journal.h"
#include "journal/recorder.h"
#include "library_fixture.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kestrane;
using kestrane::test::captured;
using kestrane::test::library_test;
using kestrane::test::read_file;

class journal_test : public library_test {
  protected:
    // The folder has to exist before a test body runs: listing it with a directory_iterator, as
    // the damage test does, throws when it is missing.
    void SetUp() override {
        library_test::SetUp();
        fs::create_directories(journal_folder());
    }
    fs::path journal_path() { return fs::path(journal_folder()) / "journal.db"; }
    // A journal holding one row, closed.
    void write_sound_journal() {
        // A failed ASSERT leaves just this helper, not the test that called it; the test then goes
        // on with whatever file is there.
        std::string notice;
        auto db = journal::database::open(journal_path().string(), notice);
        ASSERT_TRUE(db) << notice;
        journal::entry row;
        row.started = journal::utc_now();
        // With 20,000 characters the file reaches well past offset 6195, the last byte that the
        // page-damage case overwrites.
        row.transcript = std::string(20000, 't'); // spills onto pages after the first
        ASSERT_NE(db->insert(row), 0);
    }
    // Runs one whole upload of a small filing to a folder and returns its result code. The folder
    // is emptied and made again on each call, so a filing left by an earlier case can't affect the
    // next one.
    int16_t upload_to_drive_a() {
        const fs::path drive = sb().root() / "drive-a";
        fs::remove_all(drive);
        fs::create_directories(drive);
        sb().write("drive-a/.kestrane-medium", ""); // stands in for a mounted medium
        sb().setenv("KESTRANE_DRIVE_A", drive.c_str());
        const auto filing = sb().write("q4.pdp", "x\n");
        // The method is handed over by address, so the constant needs a variable of its own.
        const int16_t method = KESTRANE_METHOD_DRIVE_A;
        initialize_comm_method(&method);
        return upload_file(filing.c_str(), nullptr, nullptr);
    }
};

// Each case writes a good journal, damages it and then uploads. The upload has to succeed, its
// first message has to name the damaged file, and the journal opened afterwards has to hold the
// upload's row alone.
TEST_F(journal_test, a_damaged_journal_is_moved_aside_and_a_new_one_started) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"not a database at all", [](const fs::path& p) { std::ofstream(p) << "garbage\n"; }},
        // The header and schema page read well; only a full check finds the rest.
        {"a page after the first overwritten",
         [](const fs::path& p) {
             // Opening with both in and out keeps the existing bytes; out alone would empty the
             // file, and the case would no longer test a damaged page.
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             // Writing starts at 4196 and covers 2000 bytes, up to 6195. The first 4096 bytes stay
             // as they were, and so does the end of the second 4096.
             f.seekp(4096 + 100);
             const std::string junk(2000, '\x5a');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        captured::clear();
        // Matching on the start of the name also removes the "journal.db.damaged-" file of the
        // previous case, which would otherwise make the count below 2 in the second round.
        for (const auto& e : fs::directory_iterator(journal_folder()))
            if (e.path().filename().string().rfind("journal.db", 0) == 0) fs::remove(e.path());
        write_sound_journal();
        c.damage(journal_path());

        EXPECT_EQ(upload_to_drive_a(), KESTRANE_DONE);
        // This must stop the test on failure, because front() on an empty list is undefined.
        ASSERT_FALSE(captured::messages.empty());
        EXPECT_EQ(captured::messages.front().rfind(
                      "    The filing journal " + journal_path().string() + " was damaged", 0),
                  0u)
            << captured::messages.front();
        int aside = 0;
        // The comparison adds 1 for a name that starts with the prefix and 0 for others.
        for (const auto& e : fs::directory_iterator(journal_folder()))
            aside += e.path().filename().string().rfind("journal.db.damaged-", 0) == 0;
        EXPECT_EQ(aside, 1);
        std::string notice;
        auto db = journal::database::open(journal_path().string(), notice);
        ASSERT_TRUE(db);
        // An empty notice shows that the replacement opens as a sound journal, with nothing more
        // to report.
        EXPECT_EQ(notice, "");
        const auto rows = db->list({});
        // One row means that the row from write_sound_journal was not carried over: the one left
        // is the upload's.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().state, "accepted");
    }
}

TEST_F(journal_test, a_journal_that_cannot_be_opened_costs_only_its_row) {
    // A folder blocks the open even for root, which a permission bit would not.
    fs::create_directories(journal_path()); // a folder where the file should be
    captured::clear();
    EXPECT_EQ(upload_to_drive_a(), KESTRANE_DONE);
    EXPECT_EQ(captured::messages.front().rfind("    The filing journal ", 0), 0u);
    // The folder is still in place, so this failure is not handled by moving the thing aside as a
    // damaged file is.
    EXPECT_TRUE(fs::is_directory(journal_path()));
}

TEST_F(journal_test, the_journal_file_is_in_write_ahead_log_mode) {
    std::string notice;
    auto db = journal::database::open(journal_path().string(), notice);
    ASSERT_TRUE(db) << notice;
    // Bytes 18 and 19 of the file's header are 2 in WAL mode.
    EXPECT_EQ(read_file(journal_path()).substr(18, 2), std::string("\x02\x02", 2));
}

// Transfers on many threads open the journal, add their row and complete it
// at the same moments: every row is there, complete, and no run was told the
// journal could not be opened.
TEST_F(journal_test, rows_of_transfers_at_once_are_all_kept) {
    constexpr int threads = 16, runs = 40;
    std::vector<std::thread> running;
    std::atomic<int> notices{0};
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            for (int n = 0; n < runs; ++n) {
                std::string notice;
                journal::entry start;
                start.direction = "upload";
                start.file = "t" + std::to_string(t) + "-" + std::to_string(n);
                journal::recorder record(journal_folder(), std::move(start), notice);
                if (!notice.empty()) ++notices;
                record.finish(1, journal::state_accepted);
            }
        });
    for (auto& thread : running) thread.join();
    EXPECT_EQ(notices.load(), 0);
    std::string notice;
    auto db = journal::database::open(journal_path().string(), notice);
    ASSERT_TRUE(db) << notice;
    journal::query all;
    all.state = journal::state_accepted;
    EXPECT_EQ(db->list(all).size(), static_cast<std::size_t>(threads * runs));
}

} // namespace
