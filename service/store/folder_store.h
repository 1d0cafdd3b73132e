// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// folder_store - the store kept in the service folder itself: the filer list
// in private/filers, the agencies in service.ini, the seen requests in
// private/replays, the guessing throttle's counts in private/attempts and
// private/known-addresses, filings in inbox/ (staged in staging/), the receipt book
// in receipts.db, the outbox in outbox/ and recent conversations in
// conversations.db. Nothing to set up; one machine.
#pragma once

#include "folder_attempt_store.h"
#include "folder_known_addresses.h"
#include "replay_store.h"
#include "service_config.h"
#include "store.h"

#include <memory>
#include <mutex>

struct sqlite3;

namespace kestrane::service {

class folder_store final : public service_store {
  public:
    explicit folder_store(service_paths paths);
    ~folder_store() override;

    std::optional<std::string> filer_hash(const std::string& filer_id) override;
    std::vector<std::string> filers() override;
    bool store_filer(const std::string& filer_id, const std::string& hash,
                     bool add_missing) override;
    bool remove_filer(const std::string& filer_id) override;

    std::vector<std::string> agencies() override;
    std::vector<std::string> change_agencies(const std::optional<std::string>& add,
                                             const std::optional<std::string>& remove) override;

    bool claim_request(const std::string& digest) override;
    void release_request(const std::string& digest) override;
    bool request_seen(const std::string& key) override;
    attempt_store& attempts() override;
    known_address_store& known_addresses() override;

    std::unique_ptr<filing_upload> begin_filing() override;
    std::vector<inbox_record> inbox() override;
    bool fetch_filing(const std::string& receipt, const store_writer& out) override;

    std::unique_ptr<outbox_reader> open_outbox(const std::string& filer_id,
                                               const std::string& name) override;
    void publish(const std::string& filer_id, const std::filesystem::path& source,
                 const std::string& name) override;
    std::vector<outbox_entry> list_outbox(const std::string& filer_id) override;

    void record_conversation(const conversation_record& record) noexcept override;
    std::vector<conversation_record> recent_conversations(std::size_t limit) override;
    std::vector<std::pair<std::time_t, unsigned>> filings_per_minute(std::time_t since) override;

    store_health health() override;
    std::string tidy() override;

  private:
    replay_store& replays();
    sqlite3* conversations();

    service_paths paths_;
    std::mutex mutex_;
    std::unique_ptr<replay_store> replays_; // opened on first use: operator commands need none
    std::unique_ptr<folder_attempt_store> attempts_; // likewise
    std::unique_ptr<folder_known_addresses> known_;  // likewise
    // The conversations' database and its lock, apart from mutex_: a record
    // or a status page read waiting on that database (busy for up to 5 s)
    // must not hold up the replay and throttle checks a filing makes.
    std::mutex conversations_mutex_;
    sqlite3* conversations_ = nullptr;
};

} // namespace kestrane::service
