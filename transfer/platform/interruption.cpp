// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "interruption.h"

#include "last_error.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kestrane::platform {

namespace {

// Lets a thread's waits be ended early by a request that may come from a signal handler. A request
// sets a flag, which holds the truth, and puts a byte in a pipe, which only wakes a poll; wait_for
// and pause_unless_cancelled check the flag around each poll. A thread watches the token of its
// innermost cancel_scope, or the process-wide one when none is set. A request stays in force until
// it is cleared.
thread_local cancel_token* watched_token = nullptr;

cancel_token& token() noexcept {
    return watched_token != nullptr ? *watched_token : cancel_token::process_default();
}

// Without a pipe the waits poll the flag in slices of this many milliseconds.
constexpr int flag_slice_ms = 50;

} // namespace

cancel_token::cancel_token() noexcept {
    int fds[2];
    // Both ends are non-blocking: a request returns at once even when the pipe is full, and drain
    // stops at an empty pipe instead of waiting.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end_ = fds[0];
    write_end_ = fds[1];
}

cancel_token::cancel_token(never_closed) noexcept : cancel_token() {
    // The descriptors stay open past the destructor at exit, so a late signal handler cannot write
    // to a number that was closed and reused.
    closes_ = false;
}

cancel_token::~cancel_token() {
    if (!closes_) return;
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
}

cancel_token& cancel_token::process_default() noexcept {
    static cancel_token made_at_load{never_closed{}};
    return made_at_load;
}

void cancel_token::request() noexcept {
    const int saved = errno; // a signal handler must leave errno as it found it
    // The flag goes first: a waiter woken by the byte before the flag was set could drain it and
    // go back to sleep. A write refused by a full pipe does no harm, as the pipe is then readable
    // already.
    asked_.store(true);
    if (write_end_ >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(write_end_, &byte, 1);
    }
    errno = saved;
}

void cancel_token::clear() noexcept {
    // In this order a request arriving between the two steps may lose its byte but keeps its flag,
    // which the next wait checks before it polls.
    asked_.store(false);
    drain();
}

void cancel_token::drain() const noexcept {
    if (read_end_ < 0) return;
    char sink[64];
    while (::read(read_end_, sink, sizeof sink) > 0) {
    }
}

// Made while the library loads, before any handler can run: a first request
// from a signal handler must not have to construct it.
[[maybe_unused]] const cancel_token& made_at_load = cancel_token::process_default();

cancel_scope::cancel_scope(cancel_token* token) noexcept : outer_(watched_token) {
    // Scopes on one thread must end in the reverse order of their making, since each puts back the
    // pointer it found; the token must outlive its scope.
    watched_token = token;
}

cancel_scope::~cancel_scope() {
    watched_token = outer_;
}

void request_cancel() noexcept {
    // Reaches the process-wide token even when the calling thread watches another, so threads
    // under a scope with their own token do not see it.
    cancel_token::process_default().request();
}

bool cancel_requested() noexcept {
    return token().requested();
}

void clear_cancel() noexcept {
    token().clear();
}

deadline::deadline(int ms) noexcept
    : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0)),
      limited_(ms > 0) {}

int deadline::remaining_ms() const noexcept {
    // -1 is poll's value for waiting without limit; a deadline made with zero or less lands here.
    if (!limited_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end_ - std::chrono::steady_clock::now())
                          .count();
    // The cast drops fractions: with 0.4 ms left it gives 0, which would read as expired, so 1 is
    // returned until the end has really passed.
    if (left <= 0) return std::chrono::steady_clock::now() >= end_ ? 0 : 1;
    return static_cast<int>(left);
}

wait_outcome wait_for(int fd, short events, int timeout_ms) noexcept {
    const deadline until(timeout_ms);
    const cancel_token& stop = token();
    const int wake = stop.wake_fd();
    for (;;) {
        if (stop.requested()) return wait_outcome::cancelled;
        int slice = until.remaining_ms();
        if (slice == 0) return wait_outcome::timed_out;
        // With no pipe to wake the poll, a 120 ms wait runs in slices of about 50, 50 and 20 ms,
        // and an endless one in slices of 50.
        if (wake < 0 && (slice < 0 || slice > flag_slice_ms)) slice = flag_slice_ms;
        pollfd watched[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(watched, wake >= 0 ? 2 : 1, slice);
        if (ready < 0) {
            if (errno == EINTR) continue;
            set_last_error(errno);
            return wait_outcome::failed;
        }
        if (stop.requested()) return wait_outcome::cancelled;
        if (watched[1].revents != 0) stop.drain(); // a stale byte from a request already cleared
        // Error and hang-up bits count as ready too, so the caller must be prepared for its next
        // read or write to fail.
        if (watched[0].revents != 0) return wait_outcome::ready;
    }
}

bool pause_unless_cancelled(int ms) noexcept {
    const cancel_token& stop = token();
    // Zero or less means no pause here, whereas in wait_for it means no time limit.
    if (ms <= 0) return !stop.requested();
    const deadline until(ms);
    const int wake = stop.wake_fd();
    for (;;) {
        if (stop.requested()) return false;
        const int left = until.remaining_ms();
        if (left == 0) return true;
        pollfd watched{wake, POLLIN, 0};
        const int slice = wake >= 0 ? left : (left < flag_slice_ms ? left : flag_slice_ms);
        if (::poll(&watched, wake >= 0 ? 1 : 0, slice) > 0 && !stop.requested()) stop.drain();
    }
}

} // namespace kestrane::platform
