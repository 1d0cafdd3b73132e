// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// throttled_relay - a TCP relay on a loopback port that passes bytes between
// its clients and one target at a limited rate in each direction: a slow line
// in front of a real service. Each accepted connection is relayed on a thread
// of its own; everything stops when the relay goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrane::test {

class throttled_relay {
  public:
    // Listens on 127.0.0.1 at a port the system picks and relays to
    // 127.0.0.1:`target_port`, `bytes_per_second` each way.
    throttled_relay(int target_port, std::size_t bytes_per_second);
    ~throttled_relay();
    throttled_relay(const throttled_relay&) = delete;
    throttled_relay& operator=(const throttled_relay&) = delete;

    int port() const { return port_; }
    // Bytes passed from clients to the target so far.
    std::size_t sent_to_target() const { return to_target_; }

  private:
    void accept_loop();
    void relay(int client);

    int target_port_;
    std::size_t rate_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> to_target_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::vector<std::thread> relays_;
};

} // namespace kestrane::test
