// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// tcp_server - serves conversations over TCP with a fixed pool of workers.
// Until its request has come a connection waits in an event loop (see
// preauth_loop), not in a worker.
// Connections beyond what the workers can take wait in a queue (64 for each
// worker, and beyond that in the system's accept queue) rather than being
// turned away; each client address gets a bounded share of the workers and
// of the queue.
#pragma once

#include "conversation.h"

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace kestrane::service {

// Parses "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (all addresses). Throws
// std::runtime_error on a malformed text.
struct listen_address {
    std::string host;
    std::string port;
};
listen_address parse_listen_address(const std::string& text);

// The client address that the per-address share and the guessing throttle
// count by: an IPv4 address as it is (also when it reaches an IPv6 socket
// as ::ffff:a.b.c.d), an IPv6 address by its /64 network, the block one
// host or household is given, so that hopping within it gains nothing.
std::string client_address(const sockaddr* peer);

struct tcp_options {
    unsigned workers = 8;         // conversations at once
    unsigned max_per_address = 4; // conversations at once from one client address
    // After SIGTERM, how long running conversations and connections still
    // sending their request may take before they are cut off.
    std::chrono::milliseconds drain_time = std::chrono::seconds(30);
    // Balancers: a connection from one of these addresses must open with a
    // PROXY header (version 2), and the client it names is the peer. From
    // any other address a connection is a client's own.
    std::vector<std::string> proxy_from;
    std::chrono::milliseconds proxy_wait = std::chrono::seconds(10);
    // How long a connection may take to send its request (or its first
    // 64 KiB) before it is closed; it waits in the event loop meanwhile.
    std::chrono::milliseconds opening_time = std::chrono::seconds(15);
};

// A peer's address as the per-address limits and the throttle count it
// (client_address), as the log shows it ("HOST:PORT", "[HOST]:PORT"), and
// alone (as --proxy-from names balancers).
struct peer_names {
    std::string address;
    std::string text;
    std::string exact;
};
peer_names name_peer(const sockaddr* peer);
// The client a balancer's PROXY header names.
struct proxy_parse;
peer_names name_proxied(const proxy_parse& header);

// Parses "ADDR[,ADDR...]" of numeric IPv4 and IPv6 addresses into their
// canonical texts. Throws std::runtime_error on anything else.
std::vector<std::string> parse_proxy_from(const std::string& text);

// The number of workers when none is asked for: one per core, at least 8.
unsigned default_workers();

// Listens on `address`, prints "listening on HOST:PORT" (the port actually
// bound, useful with port 0) to standard output, and serves until `stop` is
// set. Then it accepts no more, closes the connections still waiting, and
// lets running conversations end, cutting off those still running after
// the drain time. Throws std::runtime_error when it cannot listen.
void serve_tcp(const service_context& ctx, const listen_address& address,
               const tcp_options& options, const std::atomic<bool>& stop);

} // namespace kestrane::service
