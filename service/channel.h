// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// channel - one conversation's byte stream (a TCP socket or the modem line),
// with the limits that keep a slow or silent peer from holding the service:
// every wait is cut at an idle limit and at the conversation's deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrane::service {

struct channel_timeout : std::runtime_error {
    channel_timeout() : std::runtime_error("time limit reached") {}
};
struct channel_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using steady_time = std::chrono::steady_clock::time_point;

class channel {
  public:
    // `owned` channels close `fd` when they end; the modem line outlives its
    // conversations and is not owned.
    channel(int fd, bool is_socket, bool owned, std::chrono::milliseconds idle_limit,
            steady_time deadline);
    ~channel();
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    // Bytes read from the peer already (by the event loop that held the
    // connection), handed out by read_some() before anything else.
    void preload(std::string bytes) { early_ = std::move(bytes); }

    // Up to `size` bytes, at least one; 0 when the peer has ended the stream
    // (or hung up the line). Throws channel_timeout or channel_error.
    std::size_t read_some(char* buffer, std::size_t size);

    // Sends every byte; throws channel_timeout or channel_error.
    void write_all(std::string_view bytes);

    // Sends `line` followed by CR LF.
    void write_line(std::string_view line);

    // Ends what this side sends. On a socket: a graceful close, so that the
    // peer's receive sees the end of the data; waits a short while for the
    // peer to close first so that nothing unread turns the close into a reset.
    void finish();

    // From now on the deadline is `base` plus `per_byte` for every byte that
    // crosses the line either way: a conversation that keeps moving at the
    // rate this allows is never cut off, however large its filing.
    void pace_deadline(steady_time base, std::chrono::nanoseconds per_byte);

    // Ends the conversation from another thread: pending and later reads
    // see the end of the stream, writes fail.
    void cut_off();
    // True once cut_off() was called.
    bool was_cut_off() const { return cut_off_; }

  private:
    void moved(std::size_t bytes);
    int wait(short events);

    int fd_;
    bool is_socket_;
    bool owned_;
    std::chrono::milliseconds idle_limit_;
    steady_time deadline_;
    steady_time paced_base_{};
    std::chrono::nanoseconds per_byte_{0};
    std::size_t moved_ = 0;
    std::atomic<bool> cut_off_{false};
    std::string early_;
    std::size_t early_at_ = 0;
};

} // namespace kestrane::service
