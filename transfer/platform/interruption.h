// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Stopping a transfer from outside it, and bounded waits that notice.
//
// A request to stop is an atomic flag plus a byte in a wake-up pipe made
// when the library is loaded, so it may come from another thread or from a
// signal handler. Every wait of the connections and of the keyring lock
// watches the pipe beside its own descriptor and so ends at once.
#pragma once

#include <chrono>

namespace kestrane::platform {

// Asks the running transfer to stop. Async-signal-safe: a store and a write().
void request_cancel() noexcept;

// Whether a stop has been asked for since the last clear_cancel().
bool cancel_requested() noexcept;

// Forgets an earlier request; called as a transfer begins.
void clear_cancel() noexcept;

enum class wait_outcome { ready, timed_out, cancelled, failed };

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), `timeout_ms`
// passes (0 or less: no limit), or a stop is asked for. A descriptor that
// reports an error or hang-up counts as ready, so that the following call
// reports what happened. On failed the last error is set.
wait_outcome wait_for(int fd, short events, int timeout_ms) noexcept;

// Sleeps `ms` milliseconds; false, early, when a stop is asked for.
bool pause_unless_cancelled(int ms) noexcept;

// A deadline `ms` milliseconds from now (0 or less: none), and what is left of it.
class deadline {
  public:
    explicit deadline(int ms) noexcept;
    // Milliseconds left, at least 1 while it has not passed; 0 when it has;
    // -1 when there is no limit.
    int remaining_ms() const noexcept;
    bool passed() const noexcept { return remaining_ms() == 0; }
    bool limited() const noexcept { return limited_; }

  private:
    std::chrono::steady_clock::time_point end_;
    bool limited_;
};

} // namespace kestrane::platform
