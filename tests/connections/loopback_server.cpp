// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "loopback_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace kestrane::test {

namespace {

// Returns false on a time-out and on a poll error alike. The early return also keeps a negative
// value away from poll(), which would wait without limit.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, static_cast<int>(left.count())) > 0;
}

// The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname() reads
// it back. On failure the result is -1 and port is unchanged.
int bound_socket(int family, int& port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(address);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        length = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(address);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return fd;
}

} // namespace

loopback_server::loopback_server(std::function<void(int)> script, int family) {
    listener_ = bound_socket(family, port_);
    if (listener_ < 0) return; // no such loopback here; callers skip
    // Listening starts before the constructor returns, so a client can connect even if the thread
    // has not reached accept yet.
    if (::listen(listener_, 1) != 0) throw std::runtime_error("listen failed");
    thread_ = std::thread([this, script = std::move(script)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (!wait_readable(listener_, deadline)) return;
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        script(peer);
        ::close(peer);
    });
}

loopback_server::~loopback_server() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR); // ends a pending accept wait
    if (thread_.joinable()) thread_.join();
    // Closed only after the join, so the thread cannot use a descriptor number that has been given
    // to something else.
    if (listener_ >= 0) ::close(listener_);
}

void send_all(int peer, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the test process.
        const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string read_bytes(int peer, std::size_t count, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    std::string bytes;
    char chunk[4096];
    while (bytes.size() < count && wait_readable(peer, deadline)) {
        // The cap keeps bytes beyond count in the socket for the next read.
        const ssize_t n = ::recv(peer, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string read_until_closed(int peer, int limit_ms) {
    // npos is the largest size_t, so in practice only the close, an error or the deadline ends the
    // read.
    return read_bytes(peer, std::string::npos, limit_ms);
}

std::string read_until(int peer, const std::string& marker, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    std::string bytes;
    char chunk[4096];
    while (!(bytes.size() >= marker.size() &&
             bytes.compare(bytes.size() - marker.size(), marker.size(), marker) == 0) &&
           wait_readable(peer, deadline)) {
        const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

void reset_connection(int peer) {
    // Linger switched on with a time of zero makes close() send a reset, so call this before the
    // script returns.
    const linger abort_now{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
}

int unused_port() {
    int port = 0;
    const int fd = bound_socket(AF_INET, port);
    if (fd >= 0) ::close(fd); // bound but never listening: connects are refused
    return port;
}

// The count includes the descriptor the iteration itself opens, so compare two results rather than
// rely on one.
int open_descriptor_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace kestrane::test
