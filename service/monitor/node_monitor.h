// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// node_monitor - this node's metrics, one set per process, and the calls the
// service makes where something worth counting happens. Each call is cheap
// (atomic counters) and never throws, so that watching never slows or breaks
// a conversation.
#pragma once

#include "metrics_registry.h"

#include <chrono>
#include <string_view>

namespace kestrane::monitor {

struct node_metrics_set {
    node_metrics_set();

    family<counter> filings;
    family<counter> downloads;
    counter dropped;
    family<counter> refusals;
    counter received_bytes;
    family<histogram> conversation_seconds;
    histogram password_check_seconds;
    gauge connections_queued; // authenticated, waiting for a worker
    gauge locks_active;       // read from the throttle at each scrape
    gauge ready;              // 1 while the node can accept a filing, set at each scrape
    counter store_errors;
    registry all;
};

node_metrics_set& node_metrics();

// One conversation has ended, with the log's `request` ("upload",
// "download", "-") and `result` text.
void conversation_ended(std::string_view request, std::string_view result,
                        std::chrono::milliseconds duration) noexcept;

// The version this program reports, and that of the filing protocol it speaks.
extern const char* const build_version;
inline constexpr const char* protocol_version = "1";

} // namespace kestrane::monitor
