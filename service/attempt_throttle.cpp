// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "attempt_throttle.h"

#include <algorithm>

namespace kestrane::service {

namespace {

epoch_ms ms(std::chrono::seconds s) {
    return static_cast<epoch_ms>(s.count()) * 1000;
}

// The order is part of the contract: locked_until() and failed() use the records as 0, 1 and 2 in
// this order, and succeeded() takes the first key alone.
std::vector<attempt_key> keys_for(const std::string& filer_id, const std::string& address) {
    return {{attempt_key::kind::filer_at_address, filer_id, address},
            {attempt_key::kind::address, {}, address},
            {attempt_key::kind::filer, filer_id, {}}};
}

// True when `r`'s failures were counted within the window before `now`.
bool counting(const attempt_record& r, const throttle_rule& rule, epoch_ms now) {
    // The window runs from the first failure counted and does not move on with later ones.
    return r.failures > 0 && now - r.first_failure <= ms(rule.window);
}

// Counts one failure into `r`; true when it starts a lock.
bool count_failure(attempt_record& r, const throttle_rule& rule, epoch_ms now) {
    // Quiet for longer than the longest lock: the history is forgotten.
    if (r.last_seen != 0 && now - r.last_seen > ms(rule.longest_lock) && now >= r.locked_until)
        r = attempt_record{};
    // Zero marks a fresh record, whose first lock has the rule's shortest length.
    if (r.next_lock_s == 0) r.next_lock_s = rule.first_lock.count();
    // Set before the return below, so failures during a lock also put off the moment the history
    // is forgotten.
    r.last_seen = now;
    if (now < r.locked_until) return false; // a lock runs its course
    if (!counting(r, rule, now)) {
        r.failures = 0;
        r.first_failure = now;
    }
    // With max_failures 3 and a first lock of 60 s, two failures return false and the third locks
    // for 60 s. The next lock then lasts 120 s, and so on up to longest_lock.
    if (++r.failures < rule.max_failures) return false;
    r.locked_until = now + r.next_lock_s * 1000;
    r.next_lock_s = std::min<std::int64_t>(r.next_lock_s * 2, rule.longest_lock.count());
    // The count starts afresh after the lock, but `next_lock_s` stays, which is what makes
    // repeated locks longer.
    r.failures = 0;
    r.first_failure = 0;
    return true;
}

} // namespace

const char* kind_name(attempt_key::kind kind) {
    switch (kind) {
    case attempt_key::kind::filer_at_address:
        return "filer-at-address";
    case attempt_key::kind::address:
        return "address";
    case attempt_key::kind::filer:
        return "filer";
    }
    return "?";
}

epoch_ms epoch_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

attempt_throttle::attempt_throttle(attempt_store& attempts, known_address_store& known,
                                   throttle_policy policy)
    : attempts_(attempts), known_(known), policy_(policy) {}

epoch_ms attempt_throttle::locked_until(const std::string& filer_id, const std::string& address,
                                        epoch_ms now) {
    // The lock on this filer at this address holds even where the filer is known; a past success
    // there lifts only the two wider ones.
    const auto records = attempts_.read(keys_for(filer_id, address));
    epoch_ms until = records[0].locked_until;
    // The wider locks hold only where the filer is not known.
    if (records[1].locked_until > now || records[2].locked_until > now) {
        const epoch_ms last = known_.last_success(filer_id, address);
        if (last == 0 || now - last > ms(policy_.known_for))
            until = std::max({until, records[1].locked_until, records[2].locked_until});
    }
    // A lock that has run out is reported as 0, the same as no lock.
    return until > now ? until : 0;
}

std::vector<attempt_entry> attempt_throttle::failed(const std::string& filer_id,
                                                    const std::string& address, epoch_ms now) {
    const auto keys = keys_for(filer_id, address);
    std::vector<attempt_entry> started;
    attempts_.update(keys, [&](std::vector<attempt_record>& r) {
        // Starting empty keeps the result right even if the store runs this function more than
        // once.
        started.clear();
        if (r[0].locked_until > now) return; // the check refuses before counting
        // A filer counts once towards its address's count in each window.
        const bool new_at_address = !counting(r[0], policy_.filer_at_address, now);
        // This changes r[0], so `new_at_address` had to be taken first; afterwards a filer's first
        // failure would look like a repeat.
        if (count_failure(r[0], policy_.filer_at_address, now)) started.emplace_back(keys[0], r[0]);
        // For a repeat the `&&` leaves r[1] untouched. Three failures of one filer within the
        // window, with no lock between, add three to r[0] and r[2] but one to r[1], so the
        // address's count follows how many filers fail there, not how often.
        if (new_at_address && count_failure(r[1], policy_.address, now))
            started.emplace_back(keys[1], r[1]);
        if (count_failure(r[2], policy_.filer, now)) started.emplace_back(keys[2], r[2]);
    });
    return started;
}

void attempt_throttle::succeeded(const std::string& filer_id, const std::string& address,
                                 epoch_ms now) {
    // Only the record of this filer at this address is cleared. The wider counts stand, since
    // other filers or addresses may have added to them.
    attempts_.update({keys_for(filer_id, address)[0]},
                     [](std::vector<attempt_record>& r) { r[0] = attempt_record{}; });
    // From now on, and for `known_for`, locked_until() passes over the wider locks for this pair.
    known_.remember(filer_id, address, now);
}

std::vector<attempt_entry> attempt_throttle::locks(epoch_ms now) {
    return attempts_.locked(now);
}

std::vector<attempt_entry> attempt_throttle::unlock(const std::string& filer_id,
                                                    const std::string& address, epoch_ms now) {
    auto removed = attempts_.remove_matching(filer_id, address);
    // Every matching record is gone from the store, but the caller hears only of those whose lock
    // was still in force.
    std::erase_if(removed, [now](const attempt_entry& e) { return e.second.locked_until <= now; });
    return removed;
}

void attempt_throttle::tidy(epoch_ms now) {
    // The largest sum over the three rules serves as one limit for all records. It is never
    // shorter than a rule's longest_lock, after which count_failure() would forget a quiet record
    // anyway.
    const auto longest =
        std::max({policy_.filer_at_address.longest_lock + policy_.filer_at_address.window,
                  policy_.address.longest_lock + policy_.address.window,
                  policy_.filer.longest_lock + policy_.filer.window});
    attempts_.forget_quiet(now - ms(longest), now);
    known_.forget_before(now - ms(policy_.known_for));
}

} // namespace kestrane::service
