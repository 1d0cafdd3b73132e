// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "throttled_relay.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrane::test {

namespace {

// Small buffers, so that the kernel does not absorb what the rate holds back.
void small_buffers(int fd) {
    const int size = 16 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Both fields go in network byte order. Port 0 leaves the choice of port to the system, which the
// listener relies on.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

} // namespace

throttled_relay::throttled_relay(int target_port, std::size_t bytes_per_second)
    : target_port_(target_port), rate_(bytes_per_second) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        throw std::runtime_error("throttled_relay: cannot listen");
    // The bind asked for port 0, so the real number is known only from getsockname. The accept
    // thread starts last because it polls the listening socket at once.
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

throttled_relay::~throttled_relay() {
    stopping_ = true;
    // The acceptor is joined first: once it has ended, nothing can add to `relays_` while the loop
    // below joins its threads.
    acceptor_.join();
    std::lock_guard<std::mutex> hold(lock_);
    for (std::thread& t : relays_) t.join();
    ::close(listener_);
}

void throttled_relay::accept_loop() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 50 ms limit brings the loop back to `stopping_` even when no client connects.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        small_buffers(client);
        std::lock_guard<std::mutex> hold(lock_);
        // A finished relay's thread stays in the vector, still joinable, until the destructor
        // joins it.
        relays_.emplace_back([this, client] { relay(client); });
    }
}

// Runs on the connection's own thread and owns `client`, closing it on each way out. Index 0 is
// client to target and index 1 the way back.
void throttled_relay::relay(int client) {
    const int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    small_buffers(target);
    const sockaddr_in a = loopback(target_port_);
    if (target < 0 || ::connect(target, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        if (target >= 0) ::close(target);
        return;
    }
    // Each direction gets `rate_` bytes per second, in slices of 10 ms.
    using clock = std::chrono::steady_clock;
    // At 100000 bytes per second a slice is 1000 bytes; rates below 100 would round to zero, so
    // one byte is the least.
    const std::size_t slice = std::max<std::size_t>(1, rate_ / 100);
    const auto start = clock::now();
    std::size_t passed[2] = {0, 0};
    const int from[2] = {client, target};
    const int to[2] = {target, client};
    bool open[2] = {true, true};
    char buffer[65536];
    while (!stopping_ && (open[0] || open[1])) {
        const double seconds = std::chrono::duration<double>(clock::now() - start).count();
        // The budget counts from the start of the connection, not per round: at 100000 bytes per
        // second, 0.5 s allows 50000 bytes plus a slice of 1000. A direction that was idle may
        // therefore catch up in a burst.
        const std::size_t allowed = static_cast<std::size_t>(seconds * static_cast<double>(rate_));
        pollfd p[2] = {{from[0], 0, 0}, {from[1], 0, 0}};
        // A direction that has used its budget does not ask for input, so its bytes wait in the
        // kernel and the poll below sleeps up to 10 ms while the budget grows.
        for (int d = 0; d < 2; ++d)
            if (open[d] && passed[d] < allowed + slice) p[d].events = POLLIN;
        ::poll(p, 2, 10);
        for (int d = 0; d < 2; ++d) {
            if ((p[d].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const std::size_t room = std::min(sizeof buffer, allowed + slice - passed[d]);
            const ssize_t got = ::read(from[d], buffer, room);
            if (got <= 0) {
                // The other side learns of the end once everything before it has passed.
                open[d] = false;
                ::shutdown(to[d], SHUT_WR);
                continue;
            }
            std::size_t written = 0;
            // send may take only part of the buffer, so the rest is offered again.
            while (written < static_cast<std::size_t>(got)) {
                // A side that has gone is an end, not a signal to the process.
                const ssize_t w = ::send(to[d], buffer + written, got - written, MSG_NOSIGNAL);
                if (w <= 0) break;
                written += static_cast<std::size_t>(w);
            }
            passed[d] += static_cast<std::size_t>(got);
            // Atomic, as relays on several threads add to the one total.
            if (d == 0) to_target_ += static_cast<std::size_t>(got);
            // A short write means the receiver is gone, which ends both directions, whereas an end
            // of input closes just its own.
            if (written < static_cast<std::size_t>(got)) open[0] = open[1] = false;
        }
    }
    ::close(client);
    ::close(target);
}

} // namespace kestrane::test
