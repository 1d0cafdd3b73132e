// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// filer_gate - the password check of a running service: the guessing
// throttle first (a locked filer costs no hash), then the filer's stored
// hash, or for an unknown filer a decoy of the same cost, so that the delay
// of the answer does not tell an unknown id from a wrong password. A good
// password counts as a success only once the whole request proved genuine
// (confirm()), so that a request cut short or tampered with after its
// header clears nothing; an old PBKDF2 hash is then replaced by Argon2id.
#pragma once

#include "attempt_throttle.h"
#include "store.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrane::service {

class service_log;

enum class gate_verdict { admitted, refused, throttled };

struct gate_answer {
    gate_verdict verdict = gate_verdict::refused;
    epoch_ms retry_at = 0; // for throttled: when the lock ends
};

class filer_gate {
  public:
    // `log` (may be null) gets a line for every lock a failure starts.
    filer_gate(service_store& store, attempt_throttle& throttle, service_log* log);

    // Makes the decoy afresh, in the form a listed filer's hash has.
    void reload();

    // Checks `password` of `filer_id` for a client at `address`; counts a
    // failure at once. Throws store_unavailable when the store cannot answer.
    gate_answer check(const std::string& filer_id, std::string_view password,
                      const std::string& address);

    // The admitted request proved whole and new: counts the success and
    // brings the filer's stored hash up to Argon2id; true when it did that.
    bool confirm(const std::string& filer_id, std::string_view password,
                 const std::string& address);

    attempt_throttle& throttle() { return throttle_; }

  private:
    std::string decoy() const;

    service_store& store_;
    attempt_throttle& throttle_;
    service_log* log_;
    mutable std::mutex mutex_;
    std::string decoy_;
};

// A lock as the log and the operator's listing show it: "lock=filer-at-address
// filer=F100 address=127.0.0.2 until=2026-12-19T00:15:00Z".
std::string describe_lock(const attempt_entry& lock);

// `ms` since the epoch as "2026-12-19T00:15:00Z".
std::string lock_end_text(epoch_ms ms);

} // namespace kestrane::service
