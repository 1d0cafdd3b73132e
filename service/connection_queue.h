// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// connection_queue - accepted connections waiting for a worker. Workers
// take turns among client addresses (the fewest running first, then the one
// served longest ago) and never run more than an address's share at once,
// so that one address with many connections cannot hold every worker while
// others wait; nor can it fill the queue: one address may have at most a
// set number waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::service {

struct waiting_connection {
    int fd = -1;
    std::string peer;    // "HOST:PORT", for the log
    std::string address; // the host part, which the per-address share counts
    std::string early;   // what the peer sent while the event loop held it
    std::chrono::steady_clock::time_point accepted{};
};

class connection_queue {
  public:
    connection_queue(unsigned max_per_address, std::size_t max_waiting,
                     std::size_t max_waiting_per_address);

    // True when another connection may be queued.
    bool has_room() const;
    // Queues `c`; false (and `c` is not taken) when the queue is full or its
    // address already has its most connections waiting.
    bool push(waiting_connection& c);

    // The next connection to serve, waiting until one may run; nothing once
    // the queue is closed. The caller reports its end with finished().
    std::optional<waiting_connection> next();
    void finished(const std::string& address);

    // Takes no more; next() hands out what waits and then nothing.
    void finish();

    // Hands out nothing more and returns the connections still waiting.
    std::vector<waiting_connection> close();

  private:
    unsigned max_per_address_;
    std::size_t max_waiting_;
    std::size_t max_waiting_per_address_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<waiting_connection> waiting_;
    std::map<std::string, unsigned> running_;
    std::map<std::string, unsigned long long> last_served_;
    unsigned long long served_ = 0;
    bool closed_ = false;
    bool finishing_ = false;
};

} // namespace kestrane::service
