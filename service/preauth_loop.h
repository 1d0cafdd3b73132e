// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// preauth_loop - where TCP/IP connections wait before their request has
// come: one thread and epoll, no worker. The loop accepts, sends the opening
// and gathers what the client sends; a connection goes on to a worker once
// its request has come whole (its end marker) or its first bytes fill the
// hand-over buffer, so that the worker decrypts and checks the header at
// once instead of waiting on the line. A connection that sends nothing, or
// too little, within the opening time is closed here; slow or silent peers
// hold only a descriptor and a small record, never a worker.
#pragma once

#include "connection_queue.h"
#include "conversation.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrane::service {

struct preauth_options {
    // From the connection to the hand-over.
    std::chrono::milliseconds opening_time = std::chrono::seconds(15);
    // After `stop`, how long those already held may still take.
    std::chrono::milliseconds drain_time = std::chrono::seconds(30);
    // The most gathered for a worker before its request has ended.
    std::size_t handover_bytes = 64 * 1024;
    // Connections held at once, and held at once from one client address;
    // beyond the first the loop stops accepting (the system's queue holds
    // them), beyond the second it closes the newcomer.
    std::size_t max_connections = 16384;
    std::size_t max_per_address = 256;
    // Balancers: a connection from one of these addresses opens with a
    // PROXY header (version 2), read here without blocking, and the client
    // it names is the peer from then on. The header must come within
    // `proxy_wait` (or the opening time when shorter).
    std::vector<std::string> proxy_from;
    std::chrono::milliseconds proxy_wait = std::chrono::seconds(10);
};

// The connection as it moves on to a worker; false when the worker queue
// refuses it (then the loop closes it).
using handover = std::function<bool(waiting_connection&)>;

// Serves `listener` (non-blocking is set here) until `stop` is set; then
// closes it, lets the connections it holds send their requests within
// the drain time, and closes those still held, each logged.
// Returns when the drain time ends, for the workers to end by then as well.
std::chrono::steady_clock::time_point run_preauth_loop(const service_context& ctx, int listener,
                                                       const preauth_options& options,
                                                       const handover& hand_over,
                                                       const std::atomic<bool>& stop);

} // namespace kestrane::service
