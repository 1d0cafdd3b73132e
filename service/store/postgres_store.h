// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// postgres_store - the store in a PostgreSQL database that every node of a
// service shares. Filing bodies are rows of filing_chunks (256 KiB each),
// written as they arrive inside the filing's own transaction and read back
// a row at a time, so that neither side ever holds a whole filing. The
// receipt book's unique key and the seen requests' primary key make the
// database, not a node, decide what is a repeat. The schema carries its
// version; migrate() brings it up to date.
#pragma once

#include "pg_connection.h"
#include "postgres_throttle.h"
#include "store.h"

namespace kestrane::service {

// The schema version this program reads and writes.
inline constexpr int postgres_schema_version = 2;

bool is_postgres_uri(std::string_view text);

// Brings the database's schema up to `up_to` (postgres_schema_version
// unless a test wants the schema an earlier release made), one step at a
// time in one transaction, and fills the agencies from `agencies` when it
// holds none. Returns the version found before. Throws std::runtime_error
// for a schema newer than this program knows.
int migrate_postgres(const std::string& uri, const std::vector<std::string>& agencies,
                     int up_to = postgres_schema_version);

class postgres_store final : public service_store {
  public:
    // Connects and checks the schema's version; throws std::runtime_error
    // when it is missing, older (migrate first) or newer (update the program).
    explicit postgres_store(const std::string& uri);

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
    pg::pool pool_;
    // Conversation records need no flush to disk before the next one.
    pg::pool records_;
    postgres_attempt_store attempts_{pool_};
    postgres_known_addresses known_{pool_};
};

} // namespace kestrane::service
