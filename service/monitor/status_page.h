// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// status_page - the operator's page: node and store health, filings per
// minute over the last day as an SVG chart drawn here, the last
// conversations, the active locks and the refusals of the day. Plain HTML
// and inline SVG, no script; every text that came from outside is escaped.
#pragma once

#include "node_health.h"
#include "store_activity.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::monitor {

struct lock_entry {
    std::string key; // "filer F100", "address 192.0.2.7"
    std::chrono::seconds remaining{0};
};

struct status_view {
    std::string node; // host name and filing address
    node_health health;
    activity_snapshot activity;
    std::vector<lock_entry> locks;
    std::string locks_unavailable; // why the locks cannot be listed; empty when they can
    std::time_t now = 0;
};

// `text` with & < > " ' written as character references.
std::string html_escape(std::string_view text);

// The chart alone: an <svg> with one bar group per minute that saw filings.
std::string filings_chart(const std::vector<minute_count>& per_minute, std::time_t now);

std::string render_status_page(const status_view& view);

} // namespace kestrane::monitor
