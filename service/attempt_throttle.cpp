// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "attempt_throttle.h"

#include <algorithm>

namespace kestrane::service {

attempt_throttle::attempt_throttle(throttle_policy policy) : policy_(policy) {}

bool attempt_throttle::locked(const std::string& key, clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(key);
    return it != records_.end() && now < it->second.locked_until;
}

void attempt_throttle::failed(const std::string& key, clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (records_.size() >= policy_.max_keys && !records_.count(key)) forget_quiet(now);
    record& r = records_[key];
    if (r.next_lock.count() == 0) r.next_lock = policy_.first_lock;
    // A key quiet for longer than the longest lock starts afresh.
    if (r.last_seen != clock::time_point{} && now - r.last_seen > policy_.longest_lock &&
        now >= r.locked_until)
        r = record{0, {}, {}, {}, policy_.first_lock};
    r.last_seen = now;
    if (now < r.locked_until) return; // already locked: the lock runs its course
    if (r.failures == 0 || now - r.first_failure > policy_.window) {
        r.failures = 0;
        r.first_failure = now;
    }
    if (++r.failures < policy_.max_failures) return;
    r.locked_until = now + r.next_lock;
    r.next_lock = std::min(r.next_lock * 2, policy_.longest_lock);
    r.failures = 0;
}

void attempt_throttle::succeeded(const std::string& key) {
    std::lock_guard lock(mutex_);
    records_.erase(key);
}

// Drops every key that is neither locked nor seen within the window; when
// that frees nothing, the unlocked key seen longest ago (a locked one only
// when every key is locked).
std::vector<attempt_throttle::lock> attempt_throttle::locks(clock::time_point now) {
    std::vector<lock> out;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [key, r] : records_)
            if (now < r.locked_until)
                out.push_back({key, std::chrono::ceil<std::chrono::seconds>(r.locked_until - now)});
    }
    std::sort(out.begin(), out.end(),
              [](const lock& a, const lock& b) { return a.remaining > b.remaining; });
    return out;
}

void attempt_throttle::forget_quiet(clock::time_point now) {
    for (auto it = records_.begin(); it != records_.end();) {
        const bool quiet =
            now >= it->second.locked_until && now - it->second.last_seen > policy_.window;
        it = quiet ? records_.erase(it) : std::next(it);
    }
    if (records_.size() < policy_.max_keys) return;
    auto oldest = records_.end();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        const bool unlocked = now >= it->second.locked_until;
        const bool best_unlocked = oldest != records_.end() && now >= oldest->second.locked_until;
        if (oldest == records_.end() || (unlocked && !best_unlocked) ||
            (unlocked == best_unlocked && it->second.last_seen < oldest->second.last_seen))
            oldest = it;
    }
    if (oldest != records_.end()) records_.erase(oldest);
}

} // namespace kestrane::service
