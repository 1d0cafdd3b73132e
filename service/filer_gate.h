// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// filer_gate - the password check of a running service: the filer's stored
// hash, the guessing throttle per filer id and per client address, and a
// decoy hash made at start, so that an unknown filer, a wrong password and a
// locked-out key all cost the same one hash computation.
#pragma once

#include "attempt_throttle.h"
#include "store.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrane::service {

enum class gate_verdict { admitted, refused, throttled };

class filer_gate {
  public:
    // Makes the decoy with the iteration count of the listed filers.
    filer_gate(service_store& store, attempt_throttle& throttle);

    // Makes the decoy afresh (the filer list may have been re-hashed).
    void reload();

    // Checks `password` of `filer_id` for a client at `address`. Throws
    // store_unavailable when the filers cannot be read.
    gate_verdict check(const std::string& filer_id, std::string_view password,
                       const std::string& address);

  private:
    std::string decoy() const;

    service_store& store_;
    attempt_throttle& throttle_;
    mutable std::mutex mutex_;
    std::string decoy_;
};

// The throttle's keys for a filer id and a client address.
std::string filer_key(const std::string& filer_id);
std::string address_key(const std::string& address);

} // namespace kestrane::service
