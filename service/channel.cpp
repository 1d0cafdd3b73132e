// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "channel.h"

#include "monitor/node_monitor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrane::service {

// Moves bytes over one descriptor under two limits, an idle limit for a single wait and a deadline
// for the whole conversation. read_some() and write_all() call wait() before they touch the
// descriptor, then report progress to moved(), which recomputes the deadline once pace_deadline()
// has set a rate. finish() polls by itself instead, so its drain neither throws a timeout nor
// extends the deadline. cut_off() touches just the atomic flag and the socket, as it is called
// from another thread.
channel::channel(int fd, bool is_socket, bool owned, std::chrono::milliseconds idle_limit,
                 steady_time deadline)
    : fd_(fd), is_socket_(is_socket), owned_(owned), idle_limit_(idle_limit), deadline_(deadline) {}

channel::~channel() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

// With 10 s left and a 30 s idle limit the poll lasts 10 s and its expiry is settled by the
// deadline; with 60 s left it lasts 30 s and expiry is a timeout at once.
int channel::wait(short events) {
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline_) throw channel_timeout();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
        const auto slice = std::min(left, idle_limit_);
        pollfd p{fd_, events, 0};
        // Less than 1 ms left truncates to 0, and a zero timeout would spin until the deadline.
        const int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(1, slice.count())));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) throw channel_error(std::string("poll: ") + std::strerror(errno));
        if (rc == 0) {
            if (slice == idle_limit_ || std::chrono::steady_clock::now() >= deadline_)
                throw channel_timeout();
            continue;
        }
        return p.revents;
    }
}

std::size_t channel::read_some(char* buffer, std::size_t size) {
    if (early_at_ < early_.size()) {
        const std::size_t n = std::min(size, early_.size() - early_at_);
        std::memcpy(buffer, early_.data() + early_at_, n);
        early_at_ += n;
        // With 10 early bytes and a size of 4, calls return 4, 4 and 2; the swap then releases the
        // memory, which clear() need not do.
        if (early_at_ == early_.size()) std::string().swap(early_);
        if (early_.empty()) early_at_ = 0;
        moved(n);
        return n;
    }
    for (;;) {
        const int revents = wait(POLLIN);
        const ssize_t n = ::read(fd_, buffer, size);
        if (n > 0) {
            moved(static_cast<std::size_t>(n));
            monitor::node_metrics().received_bytes.add(static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (n == 0) return 0;
        if (errno == EINTR || errno == EAGAIN) {
            // poll() keeps reporting a hang-up at once, so retrying with nothing to read would
            // spin.
            if ((revents & POLLHUP) && !(revents & POLLIN)) return 0;
            continue;
        }
        // A pseudo-terminal reports the other side's hang-up as EIO.
        if (errno == EIO || errno == ECONNRESET) return 0;
        throw channel_error(std::string("read: ") + std::strerror(errno));
    }
}

void channel::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        wait(POLLOUT);
        // MSG_NOSIGNAL makes a broken connection an error here instead of a SIGPIPE; send() works
        // on sockets only.
        const ssize_t n = is_socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                     : ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw channel_error(std::string("write: ") + std::strerror(errno));
        }
        moved(static_cast<std::size_t>(n));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void channel::pace_deadline(steady_time base, std::chrono::nanoseconds per_byte) {
    paced_base_ = base;
    per_byte_ = per_byte;
    moved_ = 0;
    deadline_ = base;
}

void channel::moved(std::size_t bytes) {
    if (per_byte_.count() == 0) return;
    moved_ += bytes;
    // Worked out from the total: at 1 ms per byte, 5000 bytes put the deadline 5 s after the base.
    deadline_ = paced_base_ + std::chrono::duration_cast<steady_time::duration>(
                                  per_byte_ * static_cast<long long>(moved_));
}

void channel::cut_off() {
    // Set before the shutdown, so that a thread woken by it already finds was_cut_off() true.
    cut_off_ = true;
    if (is_socket_) ::shutdown(fd_, SHUT_RDWR);
}

void channel::write_line(std::string_view line) {
    std::string text(line);
    text += "\r\n";
    write_all(text);
}

void channel::finish() {
    if (!is_socket_) return;
    ::shutdown(fd_, SHUT_WR);
    // Drain until the peer closes, for at most a few seconds: closing with
    // unread bytes would reset the stream and could cost the peer the tail.
    const auto until =
        std::min(deadline_, std::chrono::steady_clock::now() + std::chrono::seconds(5));
    char sink[4096];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // A timeout or a poll error, an interrupting signal included, just ends the drain.
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) break;
        const ssize_t n = ::read(fd_, sink, sizeof sink);
        if (n <= 0) break;
    }
}

} // namespace kestrane::service
