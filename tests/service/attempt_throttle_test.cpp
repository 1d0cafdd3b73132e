// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// attempt_throttle on its own, with the clock in the test's hands.
#include "attempt_throttle.h"

#include <gtest/gtest.h>

namespace kestrane::service {
namespace {

using namespace std::chrono_literals;
using clock_point = attempt_throttle::clock::time_point;

const clock_point t0 = clock_point{} + 1000h;

void fail(attempt_throttle& t, const std::string& key, clock_point at, int times) {
    for (int i = 0; i < times; ++i) t.failed(key, at);
}

TEST(attempt_throttle, five_failures_within_the_window_lock_for_a_doubling_time) {
    attempt_throttle t;
    fail(t, "k", t0, 4);
    EXPECT_FALSE(t.locked("k", t0));
    t.failed("k", t0 + 14min);
    EXPECT_TRUE(t.locked("k", t0 + 14min));
    EXPECT_FALSE(t.locked("other", t0 + 14min));
    // 15, 30, 60 and then still 60 minutes.
    clock_point at = t0 + 14min;
    for (const auto lock : {15min, 30min, 60min, 60min}) {
        EXPECT_TRUE(t.locked("k", at + lock - 1s));
        EXPECT_FALSE(t.locked("k", at + lock));
        at += lock;
        fail(t, "k", at, 5);
    }
}

TEST(attempt_throttle, failures_spread_beyond_the_window_or_cleared_by_success_never_lock) {
    attempt_throttle t;
    for (int i = 0; i < 10; ++i) t.failed("slow", t0 + i * 4min); // 4 in any 15 minutes
    EXPECT_FALSE(t.locked("slow", t0 + 40min));

    fail(t, "k", t0, 4);
    t.succeeded("k");
    t.failed("k", t0);
    EXPECT_FALSE(t.locked("k", t0));

    // Attempts while locked do not lengthen the lock.
    fail(t, "m", t0, 5);
    fail(t, "m", t0 + 10min, 20);
    EXPECT_FALSE(t.locked("m", t0 + 15min));
}

TEST(attempt_throttle, keeps_at_most_its_key_limit_and_never_forgets_a_locked_key) {
    throttle_policy policy;
    policy.max_keys = 3;
    attempt_throttle t(policy);
    fail(t, "locked", t0, 5);
    for (int i = 0; i < 100; ++i) t.failed("spray" + std::to_string(i), t0 + i * 1s);
    EXPECT_TRUE(t.locked("locked", t0 + 100s));
    fail(t, "spray99", t0 + 100s, 4); // still counted: the newest keys are kept
    EXPECT_TRUE(t.locked("spray99", t0 + 100s));
}

} // namespace
} // namespace kestrane::service
