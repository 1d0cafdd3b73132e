// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Stopping a transfer from outside it, and bounded waits that notice.
//
// A request to stop is an atomic flag plus a byte in a wake-up pipe, so it
// may come from another thread or from a signal handler. Each session has
// its own (cancel_token); every wait of the connections and of the keyring
// lock watches the pipe of the token its thread uses beside its own
// descriptor, and so ends at once.
#pragma once

#include <atomic>
#include <chrono>

namespace kestrane::platform {

class cancel_token {
  public:
    cancel_token() noexcept;
    ~cancel_token();
    cancel_token(const cancel_token&) = delete;
    cancel_token& operator=(const cancel_token&) = delete;

    // Async-signal-safe: a store and a write().
    void request() noexcept;
    bool requested() const noexcept { return asked_.load(); }
    // Forgets an earlier request.
    void clear() noexcept;
    // The end of the pipe that a request makes readable; -1 without a pipe.
    int wake_fd() const noexcept { return read_end_; }
    // Empties the pipe of requests already seen.
    void drain() const noexcept;

    // The token of the exported records' transfers (kestrane_cancel): made
    // at load time and never closed, so that a late signal never writes into
    // a descriptor that was reused.
    static cancel_token& process_default() noexcept;

  private:
    struct never_closed {};
    explicit cancel_token(never_closed) noexcept;

    std::atomic<bool> asked_{false};
    int read_end_ = -1;
    int write_end_ = -1;
    bool closes_ = true;
};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from signal handlers");

// Makes the waits of this thread watch `token` (null: the process default)
// while it lives.
class cancel_scope {
  public:
    explicit cancel_scope(cancel_token* token) noexcept;
    ~cancel_scope();
    cancel_scope(const cancel_scope&) = delete;
    cancel_scope& operator=(const cancel_scope&) = delete;

  private:
    cancel_token* outer_;
};

// Asks the transfer of the exported records to stop. Async-signal-safe.
void request_cancel() noexcept;

// Whether a stop has been asked for, on the token this thread watches, since
// the last clear_cancel().
bool cancel_requested() noexcept;

// Forgets an earlier request on the token this thread watches; called as a
// transfer begins.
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
