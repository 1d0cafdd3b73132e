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

std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from signal handlers");

// Made at load time, before any handler can run; never closed, so that a
// late signal never writes into a descriptor that was reused.
struct wake_pipe {
    int read_end = -1;
    int write_end = -1;
    wake_pipe() noexcept {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        read_end = fds[0];
        write_end = fds[1];
    }
};
const wake_pipe wake;

void drain() noexcept {
    if (wake.read_end < 0) return;
    char sink[64];
    while (::read(wake.read_end, sink, sizeof sink) > 0) {
    }
}

// Without a pipe the waits poll the flag in slices of this many milliseconds.
constexpr int flag_slice_ms = 50;

} // namespace

void request_cancel() noexcept {
    const int saved = errno; // a signal handler must leave errno as it found it
    stop_asked.store(true);
    if (wake.write_end >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake.write_end, &byte, 1);
    }
    errno = saved;
}

bool cancel_requested() noexcept {
    return stop_asked.load();
}

void clear_cancel() noexcept {
    stop_asked.store(false);
    drain();
}

deadline::deadline(int ms) noexcept
    : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0)),
      limited_(ms > 0) {}

int deadline::remaining_ms() const noexcept {
    if (!limited_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end_ - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return std::chrono::steady_clock::now() >= end_ ? 0 : 1;
    return static_cast<int>(left);
}

wait_outcome wait_for(int fd, short events, int timeout_ms) noexcept {
    const deadline until(timeout_ms);
    for (;;) {
        if (cancel_requested()) return wait_outcome::cancelled;
        int slice = until.remaining_ms();
        if (slice == 0) return wait_outcome::timed_out;
        if (wake.read_end < 0 && (slice < 0 || slice > flag_slice_ms)) slice = flag_slice_ms;
        pollfd watched[2] = {{fd, events, 0}, {wake.read_end, POLLIN, 0}};
        const int ready = ::poll(watched, wake.read_end >= 0 ? 2 : 1, slice);
        if (ready < 0) {
            if (errno == EINTR) continue;
            set_last_error(errno);
            return wait_outcome::failed;
        }
        if (cancel_requested()) return wait_outcome::cancelled;
        if (watched[1].revents != 0) drain(); // a stale byte from a request already cleared
        if (watched[0].revents != 0) return wait_outcome::ready;
    }
}

bool pause_unless_cancelled(int ms) noexcept {
    if (ms <= 0) return !cancel_requested();
    const deadline until(ms);
    for (;;) {
        if (cancel_requested()) return false;
        const int left = until.remaining_ms();
        if (left == 0) return true;
        pollfd watched{wake.read_end, POLLIN, 0};
        const int slice = wake.read_end >= 0 ? left : (left < flag_slice_ms ? left : flag_slice_ms);
        if (::poll(&watched, wake.read_end >= 0 ? 1 : 0, slice) > 0 && !cancel_requested()) drain();
    }
}

} // namespace kestrane::platform
