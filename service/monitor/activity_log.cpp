// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "activity_log.h"

#include <algorithm>

namespace kestrane::monitor {

namespace {

std::int64_t minute_number(wall_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::minutes>(t.time_since_epoch()).count();
}

std::int64_t day_number(wall_clock::time_point t) {
    return minute_number(t) / static_cast<std::int64_t>(minutes_per_day);
}

std::size_t slot(std::int64_t minute) {
    return static_cast<std::size_t>(minute % static_cast<std::int64_t>(minutes_per_day));
}

} // namespace

void activity_log::record(const conversation_record& r) {
    std::lock_guard lock(mutex_);
    records_.push_front(r);
    if (records_.size() > kept_records) records_.pop_back();

    const bool filing = r.request != "download" && r.result != "dropped" && r.result != "sent";
    if (filing) {
        const std::int64_t minute = minute_number(r.time);
        const std::size_t at = slot(minute);
        if (minute_of_[at] != minute) {
            minutes_[at] = {};
            minute_of_[at] = minute;
        }
        if (r.result == "accepted" || r.result == "duplicate")
            ++minutes_[at].accepted;
        else
            ++minutes_[at].refused;
    }
    if (r.result == "refused") {
        if (const std::int64_t day = day_number(r.time); day != day_) {
            reasons_.clear();
            day_ = day;
        }
        const bool room = reasons_.size() < max_reasons || reasons_.count(r.reason) != 0;
        ++reasons_[room ? r.reason : std::string("(other reasons)")];
    }
}

std::vector<conversation_record> activity_log::recent(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.begin() + static_cast<long>(std::min(n, records_.size()))};
}

std::vector<minute_count> activity_log::filings_per_minute(wall_clock::time_point now) const {
    std::lock_guard lock(mutex_);
    std::vector<minute_count> out(minutes_per_day);
    const std::int64_t last = minute_number(now);
    for (std::size_t i = 0; i < minutes_per_day; ++i) {
        const std::int64_t minute = last - static_cast<std::int64_t>(minutes_per_day - 1 - i);
        if (minute >= 0 && minute_of_[slot(minute)] == minute) out[i] = minutes_[slot(minute)];
    }
    return out;
}

std::vector<std::pair<std::string, std::uint64_t>>
activity_log::refusals_today(wall_clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (day_ != day_number(now)) return {};
    std::vector<std::pair<std::string, std::uint64_t>> out(reasons_.begin(), reasons_.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

} // namespace kestrane::monitor
