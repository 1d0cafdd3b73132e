// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// attempt_throttle over the folder store (and with KESTRANE_TEST_STORE=
// postgresql over the PostgreSQL store), with the clock in the test's hands:
// who is locked out by whose failures, and what a restart, a second process
// and the operator's unlock see.
#include "attempt_throttle.h"
#include "postgres_db.h"
#include "postgres_store.h"
#include "sandbox.h"
#include "store/folder_attempt_store.h"
#include "store/folder_known_addresses.h"

#include <cstdlib>

#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace kestrane::service {
namespace {

// Drives the throttle through a fixture that opens it on a temporary folder or on a PostgreSQL
// database made for the test. Failures and successes are recorded at times given as arguments,
// then locked_until is asked about a filer and address at a chosen moment, so no test waits for
// real time. Opening a second set of stores on the same folder or database stands for another
// process or a restart. The limits under test show up as numbers here: five failures for a filer
// at an address, locks of 15 to 60 minutes, and 90 days for a known address.
constexpr epoch_ms minute = 60 * 1000;
constexpr epoch_ms day = 24 * 60 * minute;
const epoch_ms t0 = 1'800'000'000'000;

bool on_postgres() {
    const char* store = std::getenv("KESTRANE_TEST_STORE");
    return store != nullptr && std::string(store) == "postgresql";
}

// The stores as a service process opens them: on its folder, or on the
// database every node shares.
struct stores {
    // An empty uri selects the folder store; otherwise both halves of the throttle come from the
    // one database object.
    stores(const std::filesystem::path& dir, const std::string& uri) {
        if (uri.empty()) {
            folder_attempts = std::make_unique<folder_attempt_store>(dir / "attempts");
            folder_known = std::make_unique<folder_known_addresses>(dir / "known-addresses");
            throttle = std::make_unique<attempt_throttle>(*folder_attempts, *folder_known);
        } else {
            database = std::make_unique<postgres_store>(uri);
            throttle = std::make_unique<attempt_throttle>(database->attempts(),
                                                          database->known_addresses());
        }
    }
    std::unique_ptr<folder_attempt_store> folder_attempts;
    std::unique_ptr<folder_known_addresses> folder_known;
    std::unique_ptr<postgres_store> database;
    // Declared last so that it is destroyed first, before the stores it was built on.
    std::unique_ptr<attempt_throttle> throttle;
};

class throttle_test : public ::testing::Test {
  protected:
    // The folder case needs nothing here, because the initializer of s has already opened it. For
    // PostgreSQL that folder set is replaced once the schema has been migrated.
    void SetUp() override {
        if (!on_postgres()) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const test::test_database db =
            test::make_test_database(std::string("throttle_") + info->name());
        // Without a database the test is skipped on a developer's machine but fails where CI is
        // set, so a CI run cannot pass by leaving these cases out.
        if (db.uri.empty()) {
            ASSERT_EQ(std::getenv("CI"), nullptr) << "PostgreSQL is needed in CI: " << db.skip;
            GTEST_SKIP() << db.skip;
        }
        uri = db.uri;
        migrate_postgres(uri, {"IRS1"});
        s = std::make_unique<stores>(box.root(), uri);
    }
    std::unique_ptr<stores> open_again() { return std::make_unique<stores>(box.root(), uri); }
    // Forgets every count and known address.
    void start_afresh() {
        if (on_postgres()) {
            ASSERT_EQ(test::run_sql(uri, "DELETE FROM attempts; DELETE FROM known_addresses"),
                      std::nullopt);
        } else {
            std::filesystem::remove(box.root() / "attempts");
            std::filesystem::remove(box.root() / "known-addresses");
        }
        // Reopened after the wipe, so that nothing the old objects might hold in memory carries
        // over.
        s = open_again();
    }
    void fail(const std::string& filer, const std::string& address, int times, epoch_ms at = t0) {
        for (int i = 0; i < times; ++i) s->throttle->failed(filer, address, at);
    }
    // A result of 0 means not locked; otherwise it is the time at which the lock ends.
    bool locked(const std::string& filer, const std::string& address, epoch_ms at = t0) {
        return s->throttle->locked_until(filer, address, at) != 0;
    }

    // Must stay ahead of s, whose initializer uses box.root(); it also outlives s on destruction.
    test::sandbox box;
    std::string uri;
    std::unique_ptr<stores> s = std::make_unique<stores>(box.root(), "");
};

// The fifth failure comes 14 minutes after the first four and still counts with them, so the lock
// runs from t0+14 to t0+29 minutes. Five new failures at each expiry start the next lock, which
// gives ends at t0+59, t0+119 and t0+179 minutes.
TEST_F(throttle_test, five_failures_of_a_filer_at_an_address_lock_it_for_a_doubling_time) {
    fail("F1", "10.0.0.1", 4);
    EXPECT_FALSE(locked("F1", "10.0.0.1"));
    s->throttle->failed("F1", "10.0.0.1", t0 + 14 * minute);
    epoch_ms at = t0 + 14 * minute;
    EXPECT_EQ(s->throttle->locked_until("F1", "10.0.0.1", at), at + 15 * minute);
    // 15, 30, 60 and then still 60 minutes; attempts while locked add nothing.
    for (const epoch_ms lock : {15 * minute, 30 * minute, 60 * minute, 60 * minute}) {
        // Checks both edges: locked one millisecond before the end, free at the end itself.
        EXPECT_TRUE(locked("F1", "10.0.0.1", at + lock - 1));
        // Twenty failures one second before the end must neither prolong the lock nor count
        // towards the next one; otherwise the check at at + lock would fail.
        fail("F1", "10.0.0.1", 20, at + lock - 1000);
        EXPECT_FALSE(locked("F1", "10.0.0.1", at + lock));
        at += lock;
        fail("F1", "10.0.0.1", 5, at);
    }
}

// Each row: failures made, then who must still be admitted and who not.
TEST_F(throttle_test, failures_lock_out_only_those_they_should) {
    struct failure {
        std::string filer, address;
        int times;
    };
    struct probe {
        std::string filer, address;
        bool locked;
    };
    struct row {
        const char* name;
        std::vector<failure> failures;
        std::vector<probe> probes;
    };
    // The sprayed set is ten filers failing once each, so the address collects 10 failures while
    // no filer there reaches five. The distributed set is F1 failing five times at each of four
    // addresses, 20 in all, none of them at an address that is probed.
    std::vector<failure> sprayed, distributed;
    for (int i = 0; i < 10; ++i) sprayed.push_back({"X" + std::to_string(i), "10.0.0.3", 1});
    for (int i = 0; i < 4; ++i) distributed.push_back({"F1", "10.0.1." + std::to_string(i), 5});
    const row rows[] = {
        {"guesses from another address",
         {{"F1", "10.0.0.2", 5}},
         {{"F1", "10.0.0.1", false}, {"F1", "10.0.0.2", true}, {"F2", "10.0.0.2", false}}},
        {"one filer's mistakes at an office address",
         {{"F1", "10.0.0.5", 30}},
         {{"F1", "10.0.0.5", true}, {"F2", "10.0.0.5", false}, {"F1", "10.0.0.6", false}}},
        {"many filer ids tried from one address",
         sprayed,
         {{"F2", "10.0.0.3", true}, {"F1", "10.0.0.3", false}, {"F2", "10.0.0.4", false}}},
        {"one filer guessed at from many addresses",
         distributed,
         {{"F1", "10.0.0.9", true}, {"F1", "10.0.0.1", false}, {"F2", "10.0.0.9", false}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Locks left by an earlier row would otherwise decide the probes of the next.
        start_afresh();
        // F1 is known at 10.0.0.1 (filed from there 89 days ago) and so is F1
        // at 10.0.0.3.
        s->throttle->succeeded("F1", "10.0.0.1", t0 - 89 * day);
        s->throttle->succeeded("F1", "10.0.0.3", t0 - 89 * day);
        for (const auto& f : r.failures) fail(f.filer, f.address, f.times);
        for (const auto& p : r.probes)
            EXPECT_EQ(locked(p.filer, p.address), p.locked) << p.filer << " at " << p.address;
    }
}

TEST_F(throttle_test, known_address_expires_after_90_days) {
    s->throttle->succeeded("F1", "10.0.0.1", t0 - 91 * day);
    for (int i = 0; i < 4; ++i) fail("F1", "10.0.1." + std::to_string(i), 5);
    EXPECT_TRUE(locked("F1", "10.0.0.1"));
}

// Both addresses stand at four. Without the reset the first would reach eight and lock; the second
// needs just one more to reach five, which shows that the success elsewhere left its count alone.
TEST_F(throttle_test, a_success_clears_only_that_filer_at_that_address) {
    fail("F1", "10.0.0.1", 4);
    fail("F1", "10.0.0.2", 4);
    s->throttle->succeeded("F1", "10.0.0.1", t0);
    fail("F1", "10.0.0.1", 4);
    EXPECT_FALSE(locked("F1", "10.0.0.1"));
    fail("F1", "10.0.0.2", 1);
    EXPECT_TRUE(locked("F1", "10.0.0.2"));
}

// Four failures go through one instance and the fifth through another, so the lock appears only if
// both add to the same stored count.
TEST_F(throttle_test, counts_and_locks_outlast_a_restart_and_reach_other_processes) {
    fail("F1", "10.0.0.2", 4);
    const auto other = open_again(); // another process (or node) on the same store
    other->throttle->failed("F1", "10.0.0.2", t0);
    EXPECT_TRUE(locked("F1", "10.0.0.2"));
    // Closed before reopening, so the lock can only come from the store.
    s.reset();
    s = open_again(); // a restart
    EXPECT_TRUE(locked("F1", "10.0.0.2"));
    ASSERT_EQ(s->throttle->locks(t0).size(), 1u);

    // The operator's unlock, from a third process, frees the first two.
    fail("F2", "10.0.0.2", 5);
    const auto operator_side = open_again();
    // An empty address matches F1 wherever it is locked; an empty filer, further down, does the
    // same for an address.
    const auto lifted = operator_side->throttle->unlock("F1", "", t0);
    ASSERT_EQ(lifted.size(), 1u);
    EXPECT_EQ(lifted[0].first.filer, "F1");
    EXPECT_FALSE(locked("F1", "10.0.0.2"));
    // This instance was open before the unlock and must see it without reopening.
    EXPECT_FALSE(other->throttle->locked_until("F1", "10.0.0.2", t0));
    EXPECT_TRUE(locked("F2", "10.0.0.2"));
    EXPECT_EQ(operator_side->throttle->unlock("", "10.0.0.2", t0).size(), 1u);
    EXPECT_FALSE(locked("F2", "10.0.0.2"));
}

// F2's lock runs from t0+119 to t0+134 minutes, so it is in force when tidy runs at t0+121; F1's
// three failures are 121 minutes old by then and never led to a lock.
TEST_F(throttle_test, quiet_records_are_forgotten_and_locked_ones_kept) {
    fail("F1", "10.0.0.1", 3);
    fail("F2", "10.0.0.2", 5, t0 + 119 * minute);
    s->throttle->tidy(t0 + 121 * minute);
    EXPECT_TRUE(locked("F2", "10.0.0.2", t0 + 121 * minute));
    if (on_postgres()) return;
    const std::string kept = test::read_file(box.root() / "attempts");
    EXPECT_EQ(kept.find(" F1 "), std::string::npos) << kept;
}

TEST_F(throttle_test, a_damaged_line_is_passed_over) {
    if (on_postgres()) GTEST_SKIP() << "a case of the folder store's file";
    fail("F1", "10.0.0.2", 4);
    // Adds a line with too few fields, one with an unfamiliar first letter and a fragment without
    // a newline. The four failures before them and the one after must still add up to five.
    std::ofstream(box.root() / "attempts", std::ios::app) << "p 9 x\nq 1 2 3 4 5 F1 10.0.0.2\np";
    fail("F1", "10.0.0.2", 1);
    EXPECT_TRUE(locked("F1", "10.0.0.2"));
}

} // namespace
} // namespace kestrane::service
