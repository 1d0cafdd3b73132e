// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// store_activity - what the status page shows of the conversations, read
// from the store, so that every node of a service sharing one store shows
// the whole agency: the last conversations, filings per minute over the last
// day and the refusals of the day (UTC).
#pragma once

#include "store.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::monitor {

struct minute_count {
    std::uint32_t accepted = 0; // accepted filings, duplicates answered included
    std::uint32_t refused = 0;  // refused or failed requests
};

inline constexpr std::size_t minutes_per_day = 24 * 60;

struct activity_snapshot {
    std::vector<service::conversation_record> recent; // newest first
    // `minutes_per_day` counts, oldest first, the last for the minute of now.
    std::vector<minute_count> per_minute = std::vector<minute_count>(minutes_per_day);
    // The refusals since midnight UTC by what they said, most first.
    std::vector<std::pair<std::string, std::uint64_t>> refusals;
    // More conversations in the day than were read: the refused bars and the
    // refusals of the day cover only the newest `read_activity` took.
    bool partial = false;
    std::string unavailable; // why the store could not be read; empty when it could
};

inline constexpr std::size_t shown_conversations = 50;
// Distinct refusal texts listed for a day; beyond, they count together.
inline constexpr std::size_t max_refusal_reasons = 200;

// Reads the activity up to `now` from `store`; never throws (a store that
// cannot be read leaves the snapshot empty and says why). `scan_limit`
// bounds the conversations read for the refusals.
activity_snapshot read_activity(service::service_store& store, std::time_t now,
                                std::size_t scan_limit = 20000) noexcept;

} // namespace kestrane::monitor
