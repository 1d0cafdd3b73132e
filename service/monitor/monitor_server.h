// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// monitor_server - the operator's HTTP port: /metrics for Prometheus,
// /healthz for the balancer and the status page at /. It runs on threads of
// its own (libmicrohttpd's), bounds every request's line and headers, its
// time and the connections per address, and shares nothing with the filing
// port but counters and short locks, so that a bad or slow HTTP client never
// holds up a filing.
#pragma once

#include "node_health.h"
#include "status_page.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::monitor {

struct monitor_sources {
    std::string node; // how the page names this node
    std::function<node_health()> health;
    std::function<activity_snapshot(std::time_t now)> activity;
    std::function<std::vector<lock_entry>()> locks;
    // Metrics kept outside the node's set (the service's own counts), in the
    // exposition format, written after it.
    std::function<std::string()> more_metrics;
    // When it returns true, the status page asks for HTTP basic
    // authentication and lets in those `check_user` admits.
    std::function<bool()> auth_required;
    std::function<bool(std::string_view user, std::string_view password)> check_user;
};

struct monitor_limits {
    unsigned connections = 64;     // at once, from everywhere
    unsigned per_address = 16;     // at once, from one address
    unsigned timeout_seconds = 10; // a connection silent this long is closed
    // A request line and headers not whole this long after the connection
    // opened (or its last answer) get 408 and the connection is closed, so
    // that a client sending a byte now and then cannot hold a place either.
    unsigned request_seconds = 10;
    std::size_t request_memory = 16 * 1024; // request line and headers together
    unsigned threads = 2;                   // a slow password check leaves the other free
};

// "PORT" alone is loopback (127.0.0.1:PORT); otherwise "ADDR:PORT" (a numeric
// address),
// "[V6ADDR]:PORT" or ":PORT" (every address) as --listen reads them.
// Throws std::runtime_error on a malformed text.
struct metrics_address {
    std::string host;
    std::string port;
};
metrics_address parse_metrics_address(const std::string& text);

class monitor_server {
  public:
    // Listens and serves until destroyed. Throws std::runtime_error when it
    // cannot listen.
    monitor_server(const metrics_address& address, monitor_sources sources,
                   monitor_limits limits = {});
    ~monitor_server();
    monitor_server(const monitor_server&) = delete;
    monitor_server& operator=(const monitor_server&) = delete;

    // "HOST:PORT" as bound (the port actually taken, with port 0).
    const std::string& bound() const { return bound_; }

    struct state;

  private:
    std::unique_ptr<state> state_;
    std::string bound_;
};

} // namespace kestrane::monitor
