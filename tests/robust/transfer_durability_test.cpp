// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The keyrings and an installed download when the program that writes them
// is killed with SIGKILL at each file-system step it takes: every ring file is
// absent or whole with the keys it held before or after, the destination is
// the old file or the new one, and its ".~" backup is whole.
#include "crash_harness.h"
#include "journal/journal.h"
#include "pgp/key_manager.h"
#include "pgp/toolkit.h"
#include "protocol_fixture.h"

#include <algorithm>
#include <fstream>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;

const std::string host_program = KESTRANE_TRANSFER_HOST;
constexpr const char* filer = "Crash-Test-Filer";

// The keys of a ring file, or nullopt when it is there but cannot be read whole.
std::optional<std::vector<std::string>> ring_keys(const fs::path& ring) {
    if (!fs::exists(ring)) return std::vector<std::string>{};
    std::vector<pgp::key_info> keys;
    if (pgp::read_keys(ring.c_str(), keys) != pgp::pgp_ok) return std::nullopt;
    std::vector<std::string> fingerprints;
    for (const auto& k : keys) fingerprints.push_back(k.fingerprint);
    std::sort(fingerprints.begin(), fingerprints.end());
    return fingerprints;
}

class transfer_durability : public protocol_test {
  protected:
    std::vector<std::string> prepare_argv(const fs::path& rings) {
        return {host_program, rings.string(), "prepare"};
    }
};

TEST_F(transfer_durability, key_pair_generation_killed_at_any_step_leaves_whole_rings) {
    const fs::path rings = sb().root() / "fresh-rings";
    fs::create_directories(rings);
    const auto steps = traced_steps(prepare_argv(rings));
    ASSERT_FALSE(steps.empty());
    const auto whole_pub = ring_keys(rings / "pubring.pgp");
    const auto whole_sec = ring_keys(rings / "secring.pgp");
    ASSERT_TRUE(whole_pub && whole_sec);
    ASSERT_FALSE(whole_pub->empty());
    std::printf("preparing new keyrings takes %zu file-system steps\n", steps.size());

    for (std::size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step) + " " + steps[step - 1]);
        fs::remove_all(rings);
        fs::create_directories(rings);
        const auto crashed = run_crashing_at(prepare_argv(rings), step, false);
        ASSERT_EQ(crashed.status, killed_status) << crashed.err;
        // Each ring is missing or readable whole.
        EXPECT_TRUE(ring_keys(rings / "pubring.pgp"));
        EXPECT_TRUE(ring_keys(rings / "secring.pgp"));
        // And the next run makes usable rings of whatever was left.
        const auto again = run_process(prepare_argv(rings));
        EXPECT_EQ(again.status, 0) << again.err;
        const auto pub = ring_keys(rings / "pubring.pgp");
        ASSERT_TRUE(pub);
        EXPECT_FALSE(pub->empty());
    }
}

TEST_F(transfer_durability, a_download_killed_at_any_step_leaves_destination_and_backup_whole) {
    copy_text(PGPKM.PGPuser, filer);
    { pgp_km prepared(true); }
    const std::string message =
        read_file(make_message("new\n", local_public_key(), data_file("service-secret.asc")));
    const auto before = ring_keys(pubring());
    ASSERT_TRUE(before);
    const std::string service_key = fingerprints_in(data_file("service.asc")).front();
    const std::string local_key = fingerprints_in(local_public_key()).front();

    const fs::path folder = sb().root() / "reports";
    fs::create_directories(folder);
    const fs::path destination = folder / "budget.txt";
    const fs::path backup = folder / "budget.txt.~";
    // Every run starts from the same rings, so that each takes the same
    // steps: a ring that already holds what a transfer would write is left
    // alone.
    const std::string ring = read_file(pubring());
    const auto restore = [&] {
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        std::ofstream(destination) << "old\n";
        std::ofstream(backup) << "older\n";
        std::ofstream(pubring(), std::ios::binary | std::ios::trunc) << ring;
    };
    const auto argv = [&] {
        serve(opening(), "OK\r\n" + message);
        return std::vector<std::string>{host_program,     rings().string(), "download",
                                        INI.TCPHost_dnld, "budget.txt",     destination.string()};
    };

    // The first transfer creates the journal; from then on every run takes the same steps.
    restore();
    ASSERT_EQ(run_process(argv()).status, 0);
    finish();
    restore();
    const auto steps = traced_steps(argv());
    finish();
    ASSERT_EQ(read_file(destination), "new\n");
    ASSERT_EQ(read_file(backup), "old\n");
    std::printf("a download takes %zu file-system steps\n", steps.size());

    // After the download's last rename only the journal's last commit and
    // SQLite's closing remain; SQLite leaves its closing checkpoint (a few
    // steps) to a later connection when it cannot take the lock for it at
    // once, so a run may end before a step counted among those.
    const std::size_t installed =
        steps.size() - (std::find(steps.rbegin(), steps.rend(), "rename") - steps.rbegin());
    for (std::size_t step = 1; step <= steps.size(); ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step) + " " + steps[step - 1]);
        restore();
        const auto crashed = run_crashing_at(argv(), step, false);
        finish();
        const bool ended_first = crashed.status == 0 && step > installed + 1;
        if (ended_first) {
            EXPECT_EQ(read_file(destination), "new\n");
        } else {
            ASSERT_EQ(crashed.status, killed_status) << crashed.err;
        }
        const std::string now = read_file(destination);
        EXPECT_TRUE(now == "old\n" || now == "new\n") << now;
        const std::string kept = read_file(backup);
        // Once the new file stands, the backup holds the one it replaced.
        EXPECT_EQ(kept, now == "new\n" ? "old\n" : kept);
        EXPECT_TRUE(kept == "older\n" || kept == "old\n") << kept;
        // The ring is saved at most once, whole: it keeps the local key at
        // every moment, and the next preparation puts back all it lacks.
        const auto keys = ring_keys(pubring());
        ASSERT_TRUE(keys);
        EXPECT_TRUE(std::count(keys->begin(), keys->end(), local_key));
        EXPECT_TRUE(ring_keys(PGPKM.pvtring));
        // The journal opens as it is, without being moved aside, and its rows read.
        {
            std::string notice;
            const auto db = journal::database::open((rings() / "journal.db").string(), notice);
            ASSERT_TRUE(db) << notice;
            EXPECT_EQ(notice, "");
            EXPECT_FALSE(db->list({}).empty());
        }
        ASSERT_EQ(run_process(prepare_argv(rings())).status, 0);
        const auto prepared = ring_keys(pubring());
        for (const auto& fingerprint : *before) {
            if (fingerprint == service_key) continue;
            EXPECT_TRUE(std::count(prepared->begin(), prepared->end(), fingerprint)) << fingerprint;
        }
    }
}

// A destination folder with no room left: the download fails with the
// system's reason, and the destination and its backup are as they were.
TEST_F(transfer_durability, a_destination_folder_that_is_full_keeps_what_was_there) {
    copy_text(PGPKM.PGPuser, filer);
    { pgp_km prepared(true); }
    const std::string message =
        read_file(make_message("new\n", local_public_key(), data_file("service-secret.asc")));
    const fs::path folder = sb().root() / "reports";
    fs::create_directories(folder);
    const fs::path destination = folder / "budget.txt";
    std::ofstream(destination) << "old\n";
    std::ofstream(folder / "budget.txt.~") << "older\n";

    serve(opening(), "OK\r\n" + message);
    const auto run = run_process({host_program, rings().string(), "download", INI.TCPHost_dnld,
                                  "budget.txt", destination.string()},
                                 {"KESTRANE_FULL_FOLDER=" + fs::canonical(folder).string()});
    finish();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(destination), "old\n");
    EXPECT_EQ(read_file(folder / "budget.txt.~"), "older\n");
    EXPECT_EQ(strays(folder, {"budget.txt", "budget.txt.~"}), std::vector<std::string>{});
}

} // namespace
} // namespace kestrane::test
