// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "store_activity.h"

#include <algorithm>
#include <map>

namespace kestrane::monitor {

namespace {

// Turns the store's records into the snapshot the status page shows. Accepted filings come from
// the store's per-minute counts, while refused bars and refusal reasons come from a scan of at
// most scan_limit conversations. slot_of gives both the same minute slots. An exception discards
// what was gathered and leaves an empty snapshot with its reason.
constexpr std::time_t day_seconds = 24 * 3600;

// The slot of the minute holding `t`, when it is within the day shown.
bool slot_of(std::time_t t, std::time_t now, std::size_t& slot) {
    const std::time_t last = now / 60;
    const std::time_t minute = t / 60;
    // The minute of `now` gets slot 1439, 1439 minutes earlier gets slot 0, and 1440 is out. Later
    // minutes must be refused here, as their negative distance would pass the second test and give
    // a slot past the end.
    if (minute > last || last - minute >= static_cast<std::time_t>(minutes_per_day)) return false;
    slot = minutes_per_day - 1 - static_cast<std::size_t>(last - minute);
    return true;
}

} // namespace

activity_snapshot read_activity(service::service_store& store, std::time_t now,
                                std::size_t scan_limit) noexcept {
    activity_snapshot out;
    try {
        const std::time_t first_minute = (now / 60 - (minutes_per_day - 1)) * 60;
        for (const auto& [minute, count] : store.filings_per_minute(first_minute))
            if (std::size_t at; slot_of(minute, now, at)) out.per_minute[at].accepted += count;

        const std::vector<service::conversation_record> day =
            store.recent_conversations(scan_limit);
        // A read that fills the limit cannot tell whether more exist, so exactly scan_limit
        // records also count as partial.
        out.partial = day.size() >= scan_limit;
        out.recent.assign(day.begin(), day.begin() + static_cast<long>(std::min(
                                                         day.size(), shown_conversations)));
        const std::time_t midnight = now - now % day_seconds;
        std::map<std::string, std::uint64_t> reasons;
        for (const auto& r : day) {
            const bool refused = r.result == "refused";
            if (std::size_t at; (refused || r.result == "failed") && slot_of(r.time, now, at))
                ++out.per_minute[at].refused;
            // The bars above cover 24 hours and include failures; the reasons count only refusals
            // since midnight UTC.
            if (!refused || r.time < midnight || r.time > now) continue;
            // Once 200 texts are listed, new ones share one entry while listed ones go on
            // counting, so the map never exceeds 201.
            const bool room = reasons.size() < max_refusal_reasons || reasons.count(r.reason) != 0;
            ++reasons[room ? r.reason : std::string("(other reasons)")];
        }
        out.refusals.assign(reasons.begin(), reasons.end());
        std::stable_sort(out.refusals.begin(), out.refusals.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    } catch (const std::exception& e) {
        out = activity_snapshot{};
        out.unavailable = e.what();
    } catch (...) {
        out = activity_snapshot{};
        out.unavailable = "the store cannot be read";
    }
    return out;
}

} // namespace kestrane::monitor
