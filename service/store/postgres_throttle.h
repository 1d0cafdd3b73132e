// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// postgres_throttle - the guessing throttle's records in the shared
// database (tables attempts and known_addresses), so that every node counts
// the same failures and honours the same locks. An update locks its rows
// (in one order, so that two nodes never wait on each other) for the
// length of one transaction.
#pragma once

#include "attempt_store.h"
#include "known_address_store.h"
#include "pg_connection.h"

namespace kestrane::service {

class postgres_attempt_store final : public attempt_store {
  public:
    explicit postgres_attempt_store(pg::pool& pool) : pool_(pool) {}

    std::vector<attempt_record> read(const std::vector<attempt_key>& keys) override;
    void update(const std::vector<attempt_key>& keys,
                const std::function<void(std::vector<attempt_record>&)>& change) override;
    std::vector<attempt_entry> locked(epoch_ms now) override;
    std::vector<attempt_entry> remove_matching(const std::string& filer,
                                               const std::string& address) override;
    void forget_quiet(epoch_ms quiet_since, epoch_ms now) override;

  private:
    pg::pool& pool_;
};

class postgres_known_addresses final : public known_address_store {
  public:
    explicit postgres_known_addresses(pg::pool& pool) : pool_(pool) {}

    epoch_ms last_success(const std::string& filer_id, const std::string& address) override;
    void remember(const std::string& filer_id, const std::string& address, epoch_ms when) override;
    void forget_before(epoch_ms before) override;

  private:
    pg::pool& pool_;
};

} // namespace kestrane::service
