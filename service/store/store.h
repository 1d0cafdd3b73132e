// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// store - where a service keeps what outlives a conversation: filers and
// their password hashes, the agencies served, the requests already seen,
// the receipt book and the inbox, the outbox, and a short record of recent
// conversations. Two stores implement it: the folder store (the service
// folder itself, the default) and the PostgreSQL store, which several nodes
// of one service share. Every method is safe from any thread.
#pragma once

#include "attempt_store.h"
#include "known_address_store.h"
#include "receipt.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrane::service {

struct service_paths;

// The store cannot be reached or cannot do what was asked now (the database
// is down, a disk is full). The service refuses with "the filing cannot be
// stored now" and tries again with the next conversation.
class store_unavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
inline constexpr const char* store_down_refusal = "the filing cannot be stored now";
inline constexpr const char* store_read_refusal = "the file cannot be read now";

// One filing of the inbox, as the operator's listing shows it. "-" for a
// value the store does not know.
struct inbox_record {
    std::string receipt, time, filer, agency, bytes, state;
};

// One conversation, kept for the operator's status view for a day.
struct conversation_record {
    std::time_t time = 0; // when it ended
    std::string filer;    // "-" before the request named one
    std::string address;  // the client's address (after a balancer's PROXY header)
    std::string result;   // first word of the outcome: accepted, refused, dropped, failed, sent
    std::string reason;   // the rest of the outcome
    long long milliseconds = 0;
};

struct store_health {
    bool ok = false;
    std::string detail; // what was checked, or why it failed
};

// What a filing's commit found.
struct commit_outcome {
    enum class kind { stored, duplicate, failed } what = kind::failed;
    known_receipt earlier; // for a duplicate: the first receipt, nothing stored
    std::string why;       // for a failure, for the log
};

// A filing being received. Bytes go to the store as they arrive; nothing is
// visible in the inbox until commit() stored the filing, its details and its
// receipt together. Dropped without a commit, it leaves nothing behind.
class filing_upload {
  public:
    virtual ~filing_upload() = default;
    virtual const std::string& receipt() const = 0;
    // False once a write failed; the filing can then no longer be committed.
    virtual bool write(const char* data, std::size_t size) = 0;
    // Why a write failed, for the operator's log (the file and the system's
    // reason where there is one); empty when nothing failed or nothing is known.
    virtual std::string fault() const { return {}; }
    // Stores the filing unless the same filing (`id`) was accepted within
    // the repeat window: then nothing is stored and the first receipt comes
    // back. `details` is the operator's text about the filing, `receipt` the
    // body that is signed for the filer. Accepted only once durable.
    virtual commit_outcome commit(const filing_identity& id, const std::string& details,
                                  const known_receipt& receipt) = 0;
};

// A file of the outbox, open for a download.
class outbox_reader {
  public:
    virtual ~outbox_reader() = default;
    // Like read(2): bytes read, 0 at the end, -1 on failure.
    virtual long read(char* buffer, std::size_t size) = 0;
    // For the log: "outbox/F100/report.txt", "outbox/report.txt".
    virtual const std::string& where() const = 0;
};

struct outbox_entry {
    std::string name;
    std::uintmax_t bytes = 0;
};

using store_writer = std::function<bool(const char* data, std::size_t size)>;

class service_store {
  public:
    virtual ~service_store() = default;

    // Filers: the stored hash of a filer, or nothing for an unknown one.
    virtual std::optional<std::string> filer_hash(const std::string& filer_id) = 0;
    virtual std::vector<std::string> filers() = 0;
    // Adds the filer (unless `add_missing` is false) or replaces its hash;
    // true when it was listed before.
    virtual bool store_filer(const std::string& filer_id, const std::string& hash,
                             bool add_missing) = 0;
    virtual bool remove_filer(const std::string& filer_id) = 0;

    // The agencies served, in greeting order.
    virtual std::vector<std::string> agencies() = 0;
    // Adds and removes one (either optional) in one step and returns the
    // new list; throws std::runtime_error for an agency not served or when
    // none would be left.
    virtual std::vector<std::string> change_agencies(const std::optional<std::string>& add,
                                                     const std::optional<std::string>& remove) = 0;

    // Requests already answered: true when `digest` is new and is now
    // recorded, false for a replay.
    virtual bool claim_request(const std::string& digest) = 0;
    // Takes back a claim whose request was not answered after all.
    virtual void release_request(const std::string& digest) = 0;
    // True when `key` was claimed within the keeping time (a replay), so
    // that it can be refused before its password is checked.
    virtual bool request_seen(const std::string& key) = 0;

    // The guessing throttle's counts and locks, and the addresses each
    // filer filed from (see attempt_throttle), shared by every node.
    virtual attempt_store& attempts() = 0;
    virtual known_address_store& known_addresses() = 0;

    // The inbox: a new filing under a fresh receipt id; the listing (stored
    // filings and, for the folder store, those still being received); and
    // one stored filing written out (false for an unknown receipt).
    virtual std::unique_ptr<filing_upload> begin_filing() = 0;
    virtual std::vector<inbox_record> inbox() = 0;
    virtual bool fetch_filing(const std::string& receipt, const store_writer& out) = 0;

    // The outbox. An empty `filer_id` names the public files. open_outbox
    // looks in the filer's own files first, then the public ones; nothing
    // when neither holds `name`.
    virtual std::unique_ptr<outbox_reader> open_outbox(const std::string& filer_id,
                                                       const std::string& name) = 0;
    virtual void publish(const std::string& filer_id, const std::filesystem::path& source,
                         const std::string& name) = 0;
    virtual std::vector<outbox_entry> list_outbox(const std::string& filer_id) = 0;

    // Recent conversations, for the status view: kept for a day. Recording
    // never throws: a conversation's outcome does not depend on it.
    virtual void record_conversation(const conversation_record& record) noexcept = 0;
    // The newest first, at most `limit`.
    virtual std::vector<conversation_record> recent_conversations(std::size_t limit) = 0;
    // Accepted filings per minute since `since`: (minute start, count), by time.
    virtual std::vector<std::pair<std::time_t, unsigned>> filings_per_minute(std::time_t since) = 0;

    // Whether the store can take a filing now.
    virtual store_health health() = 0;

    // Regular upkeep of a running service (leftovers of a killed one, old
    // records); safe beside running conversations. Returns what it did worth
    // a line of the log, or nothing.
    virtual std::string tidy() = 0;
};

// Opens the store that DIR/service.ini names in Store= (the folder itself
// when it names none). Throws std::runtime_error naming what is wrong.
std::unique_ptr<service_store> open_store(const service_paths& paths);

} // namespace kestrane::service
