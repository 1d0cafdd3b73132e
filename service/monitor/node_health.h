// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// node_health - whether this node can accept a filing now: its keys loaded,
// its store reachable and writable, and not draining for a stop.
#pragma once

#include <string>

namespace kestrane::monitor {

struct node_health {
    bool keys_loaded = false;
    bool store_ok = false;
    std::string store_detail; // what the store's check found: where it is, or the fault
    bool draining = false;

    bool ready() const { return keys_loaded && store_ok && !draining; }
    // "ready", or the first reason it is not, as the balancer's log shows it.
    std::string reason() const;
};

} // namespace kestrane::monitor
