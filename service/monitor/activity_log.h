// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// activity_log - what the status page shows of the conversations: the last
// ones, filings per minute over the last day and the refusals of the day
// (UTC). `activity_source` is what the page reads; `activity_log` keeps it
// in memory for this node.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::monitor {

using wall_clock = std::chrono::system_clock;

struct conversation_record {
    wall_clock::time_point time; // when it ended
    std::string filer;           // as the log has it, "-" when none
    std::string address;
    std::string request; // upload, download or "-"
    std::string result;  // accepted, duplicate, sent, refused, failed, dropped
    std::string reason;  // what a refusal or failure said
    std::chrono::milliseconds duration{0};
};

struct minute_count {
    std::uint32_t accepted = 0; // accepted filings, duplicates answered included
    std::uint32_t refused = 0;  // refused or failed filings
};

inline constexpr std::size_t minutes_per_day = 24 * 60;

class activity_source {
  public:
    virtual ~activity_source() = default;
    // The newest `n` conversations, newest first.
    virtual std::vector<conversation_record> recent(std::size_t n) const = 0;
    // `minutes_per_day` counts, oldest first, the last for the minute of `now`.
    virtual std::vector<minute_count> filings_per_minute(wall_clock::time_point now) const = 0;
    // The refusals since midnight UTC of `now` by what they said, most first.
    virtual std::vector<std::pair<std::string, std::uint64_t>>
    refusals_today(wall_clock::time_point now) const = 0;
};

class activity_log : public activity_source {
  public:
    // Distinct refusal texts kept for a day; beyond, they count together.
    static constexpr std::size_t max_reasons = 200;
    static constexpr std::size_t kept_records = 50;

    void record(const conversation_record& r);

    std::vector<conversation_record> recent(std::size_t n) const override;
    std::vector<minute_count> filings_per_minute(wall_clock::time_point now) const override;
    std::vector<std::pair<std::string, std::uint64_t>>
    refusals_today(wall_clock::time_point now) const override;

  private:
    mutable std::mutex mutex_;
    std::deque<conversation_record> records_;
    // Indexed by minute since the epoch modulo a day; `minute_of_` tells
    // which minute a slot holds, so that stale slots read as zero.
    std::vector<minute_count> minutes_ = std::vector<minute_count>(minutes_per_day);
    std::vector<std::int64_t> minute_of_ = std::vector<std::int64_t>(minutes_per_day, -1);
    std::int64_t day_ = -1;
    std::map<std::string, std::uint64_t> reasons_;
};

} // namespace kestrane::monitor
