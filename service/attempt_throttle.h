// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// attempt_throttle - slows password guessing down without letting anyone
// lock a genuine filer out. Failures are counted three ways:
//   - a filer at one client address: its own mistakes (or guesses made from
//     its address) lock only that filer at that address;
//   - one address across filers, counting each failing filer once: an
//     address that tries many filer ids is locked for the filers not known
//     there, so that one filer's mistakes never lock an office's other filers;
//   - one filer across addresses: guesses from many addresses lock the filer
//     at every address it has not filed from.
// An address from which a filer filed successfully within `known_for` is
// locked for that filer only by failures of that filer at that address. A
// success clears only the count of that filer at that address. The counts
// live in an attempt_store, so they outlast restarts and every node shares
// them. Time is passed in so that callers and tests own the clock.
#pragma once

#include "store/attempt_store.h"
#include "store/known_address_store.h"

#include <chrono>
#include <string>
#include <vector>

namespace kestrane::service {

struct throttle_rule {
    unsigned max_failures;             // within `window`
    std::chrono::seconds window;       // failures older are forgotten
    std::chrono::seconds first_lock;   // doubles with each lock
    std::chrono::seconds longest_lock; // ... up to this
};

struct throttle_policy {
    throttle_rule filer_at_address{5, std::chrono::minutes(15), std::chrono::minutes(15),
                                   std::chrono::hours(1)};
    throttle_rule address{10, std::chrono::minutes(15), std::chrono::minutes(15),
                          std::chrono::hours(1)}; // distinct failing filers
    throttle_rule filer{20, std::chrono::minutes(15), std::chrono::minutes(15),
                        std::chrono::hours(1)};
    std::chrono::hours known_for{24 * 90};
};

// "filer-at-address", "address" or "filer", as the log and `locks` name them.
const char* kind_name(attempt_key::kind kind);

epoch_ms epoch_now();

class attempt_throttle {
  public:
    attempt_throttle(attempt_store& attempts, known_address_store& known,
                     throttle_policy policy = {});

    // The end of the lock that keeps `filer_id` at `address` out at `now`,
    // or 0 when none does.
    epoch_ms locked_until(const std::string& filer_id, const std::string& address, epoch_ms now);

    // Counts a failure of `filer_id` at `address` (none is counted while a
    // lock holds) and returns the locks it started.
    std::vector<attempt_entry> failed(const std::string& filer_id, const std::string& address,
                                      epoch_ms now);

    // Clears the count of `filer_id` at `address` and notes the address as
    // known for the filer.
    void succeeded(const std::string& filer_id, const std::string& address, epoch_ms now);

    // The locks in force.
    std::vector<attempt_entry> locks(epoch_ms now);

    // Removes the counts and locks of `filer_id` and/or `address` (an empty
    // one matches any) and returns those that were locked at `now`.
    std::vector<attempt_entry> unlock(const std::string& filer_id, const std::string& address,
                                      epoch_ms now);

    // Forgets counts gone quiet and addresses not used within `known_for`.
    void tidy(epoch_ms now);

    const throttle_policy& policy() const { return policy_; }

  private:
    attempt_store& attempts_;
    known_address_store& known_;
    throttle_policy policy_;
};

} // namespace kestrane::service
