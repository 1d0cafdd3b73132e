// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// known_address_store - the client addresses from which each filer has filed
// successfully, and when last, so that failures from elsewhere never lock a
// filer out of an address it is known at. Safe from any thread and beside
// other processes and nodes on the same store.
#pragma once

#include "attempt_store.h"

#include <string>

namespace kestrane::service {

class known_address_store {
  public:
    virtual ~known_address_store() = default;

    // When `filer_id` last filed successfully from `address`; 0 for never.
    virtual epoch_ms last_success(const std::string& filer_id, const std::string& address) = 0;

    // Notes a success of `filer_id` from `address` at `when`. Throws
    // std::runtime_error when the store cannot be written.
    virtual void remember(const std::string& filer_id, const std::string& address,
                          epoch_ms when) = 0;

    // Forgets the addresses not used since `before`.
    virtual void forget_before(epoch_ms before) = 0;
};

} // namespace kestrane::service
