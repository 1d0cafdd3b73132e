// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Waiting for something another thread or process brings about: a file that
// appears, a count that is reached. The wait ends as soon as it holds; the
// limit only bounds a test whose event never comes, so it is generous.
#pragma once

#include <chrono>
#include <thread>

namespace kestrane::test {

inline constexpr std::chrono::milliseconds event_limit = std::chrono::seconds(30);

// Checks `holds` every few milliseconds until it returns true (then true) or
// `limit` has passed (then false).
template <typename Condition>
bool wait_until(Condition holds, std::chrono::milliseconds limit = event_limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace kestrane::test
