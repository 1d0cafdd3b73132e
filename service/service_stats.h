// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_stats - counts a running service keeps for whoever watches it
// (metrics, a status page): plain atomics, read at any time from any
// thread, written where the thing happens.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrane::service {

struct service_stats {
    // Connections the event loop holds until their request has come.
    std::atomic<std::uint64_t> waiting_before_auth{0};
    // Conversations a worker is serving now.
    std::atomic<std::uint64_t> in_workers{0};
    // Connections the event loop closed at its opening time limit.
    std::atomic<std::uint64_t> opening_timeouts{0};
    // Password checks made (a hash computed), and their time in all.
    std::atomic<std::uint64_t> password_checks{0};
    std::atomic<std::uint64_t> password_check_microseconds{0};
    // Attempts refused by a lock without a hash, and locks started.
    std::atomic<std::uint64_t> throttled_attempts{0};
    std::atomic<std::uint64_t> locks_started{0};
};

} // namespace kestrane::service
