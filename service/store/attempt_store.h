// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// attempt_store - where the guessing throttle keeps its counts and locks, so
// that they outlast a restart and every node of a service sees the same
// ones. The store only keeps records; attempt_throttle decides what they
// mean. Times are milliseconds since the Unix epoch (wall clock: they cross
// restarts and machines). Every method is safe from any thread and beside
// other processes on the same store (operator commands, other nodes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kestrane::service {

using epoch_ms = std::int64_t;

// What a count is kept for. `filer` and `address` are empty where the kind
// does not use them.
struct attempt_key {
    enum class kind : char {
        filer_at_address = 'p', // one filer from one client address
        address = 'a',          // one client address, across filers
        filer = 'f',            // one filer, across addresses
    };
    kind what = kind::filer_at_address;
    std::string filer;
    std::string address;

    bool operator==(const attempt_key&) const = default;
};

struct attempt_record {
    unsigned failures = 0;        // within the window that began at first_failure
    epoch_ms first_failure = 0;   // 0: no failure counted
    epoch_ms locked_until = 0;    // 0: never locked
    epoch_ms last_seen = 0;       // the last failure
    std::int64_t next_lock_s = 0; // how long the next lock lasts; 0: the first lock's time
    bool empty() const { return failures == 0 && locked_until == 0 && next_lock_s == 0; }
    bool operator==(const attempt_record&) const = default;
};

using attempt_entry = std::pair<attempt_key, attempt_record>;

class attempt_store {
  public:
    virtual ~attempt_store() = default;

    // The records of `keys`, in that order; a key never counted reads as an
    // empty record. One consistent read.
    virtual std::vector<attempt_record> read(const std::vector<attempt_key>& keys) = 0;

    // Reads the records of `keys`, lets `change` alter them, and writes back
    // what changed, as one step that no other update (from this process,
    // another one or another node) interleaves with. A record left empty is
    // removed. Throws std::runtime_error when the store cannot be written.
    virtual void update(const std::vector<attempt_key>& keys,
                        const std::function<void(std::vector<attempt_record>&)>& change) = 0;

    // Every record locked at `now`.
    virtual std::vector<attempt_entry> locked(epoch_ms now) = 0;

    // Removes every record whose filer is `filer` and whose address is
    // `address` (an empty one matches any; both empty match every record)
    // and returns what it removed.
    virtual std::vector<attempt_entry> remove_matching(const std::string& filer,
                                                       const std::string& address) = 0;

    // Drops the records neither locked at `now` nor seen since `quiet_since`.
    virtual void forget_quiet(epoch_ms quiet_since, epoch_ms now) = 0;
};

} // namespace kestrane::service
