// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A one-connection TCP peer on a loopback port, driven by a script that runs
// on its own thread with the accepted socket. Every wait is bounded.
#pragma once

#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace kestrane::test {

class loopback_server {
  public:
    // Listens on 127.0.0.1 (AF_INET) or ::1 (AF_INET6) on a free port and
    // runs `script` with the first accepted connection, which it closes after.
    explicit loopback_server(std::function<void(int peer)> script, int family = AF_INET);
    ~loopback_server();
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    int port() const { return port_; }
    bool listening() const { return listener_ >= 0; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Script helpers, for the accepted socket.
void send_all(int peer, const std::string& bytes);
// Reads until the client closes its side or `limit_ms` pass; returns the bytes.
std::string read_until_closed(int peer, int limit_ms = 10000);
// Reads until the bytes end with `marker`, the client closed, or `limit_ms` passed.
std::string read_until(int peer, const std::string& marker, int limit_ms = 10000);
// Reads until `count` bytes came, the client closed, or `limit_ms` passed.
std::string read_bytes(int peer, std::size_t count, int limit_ms = 10000);
// Makes the close after the script abort the connection: the client sees a
// reset, not a graceful close.
void reset_connection(int peer);

// A loopback port with nothing listening on it.
int unused_port();

// The number of open file descriptors of this process.
int open_descriptor_count();

} // namespace kestrane::test
