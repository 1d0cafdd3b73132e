// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// attempt_throttle - slows down password guessing: counts failed attempts per
// key (a filer id, a client address) and locks a key out for a while once it
// has failed too often. Shared by every conversation of a service; safe from
// any thread. Time is passed in so that callers and tests own the clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrane::service {

struct throttle_policy {
    unsigned max_failures = 5;                                  // within `window`
    std::chrono::seconds window = std::chrono::minutes(15);     // failures older are forgotten
    std::chrono::seconds first_lock = std::chrono::minutes(15); // doubles with each lock
    std::chrono::seconds longest_lock = std::chrono::hours(1);
    std::size_t max_keys = 100000; // beyond this the quietest keys are forgotten
};

class attempt_throttle {
  public:
    using clock = std::chrono::steady_clock;

    explicit attempt_throttle(throttle_policy policy = {});

    // True while `key` is locked out.
    bool locked(const std::string& key, clock::time_point now);

    // Counts a failure of `key`; the failure that reaches the limit locks it,
    // each lock twice as long as the one before (up to the longest).
    void failed(const std::string& key, clock::time_point now);

    // A success clears the key's failures and its lock history.
    void succeeded(const std::string& key);

    struct lock {
        std::string key;
        std::chrono::seconds remaining;
    };
    // The keys locked out at `now`, longest lock first.
    std::vector<lock> locks(clock::time_point now);

  private:
    struct record {
        unsigned failures = 0;
        clock::time_point first_failure{};
        clock::time_point locked_until{};
        clock::time_point last_seen{};
        std::chrono::seconds next_lock{};
    };
    void forget_quiet(clock::time_point now);

    throttle_policy policy_;
    std::mutex mutex_;
    std::unordered_map<std::string, record> records_;
};

} // namespace kestrane::service
