// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// status_page - the operator's page: node and store health, filings per
// minute over the last day as an SVG chart drawn here, the last
// conversations, the active locks and the refusals of the day. Plain HTML
// and inline SVG, no script; every text that came from outside is escaped.
#pragma once

#include "activity_log.h"
#include "node_health.h"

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
    std::vector<conversation_record> recent;
    std::vector<minute_count> per_minute; // minutes_per_day, oldest first
    std::vector<std::pair<std::string, std::uint64_t>> refusals;
    std::vector<lock_entry> locks;
    wall_clock::time_point now;
};

// `text` with & < > " ' written as character references.
std::string html_escape(std::string_view text);

// The chart alone: an <svg> with one bar group per minute that saw filings.
std::string filings_chart(const std::vector<minute_count>& per_minute, wall_clock::time_point now);

std::string render_status_page(const status_view& view);

} // namespace kestrane::monitor
