// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_key_store - the keys of the requests a service has taken, so that a
// recorded request sent again is refused before it counts for anything. A
// key names one encryption of a request (see request_key.h): re-framing or
// re-armouring the same ciphertext gives the same key. Keys are kept for a
// limited time. Safe from any thread and beside other processes and nodes
// on the same store.
#pragma once

#include <string>

namespace kestrane::service {

class request_key_store {
  public:
    virtual ~request_key_store() = default;

    // True when `key` is recorded (a replay). Throws std::runtime_error when
    // the store cannot be read.
    virtual bool seen(const std::string& key) = 0;

    // Records `key` durably and returns true, or returns false when it is
    // already recorded. Throws std::runtime_error when the record cannot be
    // written, so that nothing is taken unrecorded.
    virtual bool claim(const std::string& key) = 0;

    // Forgets the keys older than the keeping time.
    virtual void compact() = 0;
};

} // namespace kestrane::service
