// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The filing journal: one row per transfer in the SQLite database journal.db.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace kestrane::journal {

// The states of a row. A row starts as `failed` and becomes `unknown` once the
// request has been sent whole, so that a run killed at any point leaves a row
// that says what the agency may have.
inline constexpr const char* state_accepted = "accepted";
inline constexpr const char* state_refused = "refused";
inline constexpr const char* state_failed = "failed";
inline constexpr const char* state_cancelled = "cancelled";
inline constexpr const char* state_unknown = "unknown";

// The transfers' directions, as the journal keeps them.
inline constexpr const char* direction_upload = "upload";
inline constexpr const char* direction_download = "download";

// One transfer. Never holds the filer's password or the local pass phrase.
struct entry {
    std::int64_t id = 0;
    std::string started;      // UTC, ISO 8601
    std::string ended;        // empty until the transfer ended
    std::string program;      // the host program
    std::string direction;    // direction_upload or direction_download
    std::string file;         // the filing, or the remote name of a download
    std::string local_path;   // where a download was to be stored
    std::int64_t size = -1;   // bytes of the filing as delivered, or of the stored download
    std::string sha256;       // of those bytes
    std::string md5;          // the digest sent with the request, when one was
    std::string method;       // "TCP/IP", "dialup", "A:", "B:"
    std::string service_host; // the host, or the dial command
    int service_port = 0;     // the TCP port, or the COM port number
    std::string agency;
    std::string filer_id;
    std::string super_id;
    std::string service_user;
    std::string service_fingerprint;
    std::string verdict;
    std::string receipt_id;
    std::string receipt; // the signed receipt as the service sent it
    int result = -1;     // the transfer result, -1 until it ended
    std::int64_t bytes_sent = 0;
    std::int64_t bytes_received = 0;
    std::string transcript; // the reported lines, each ended by a line feed
    std::string state = state_failed;
};

// Which rows to list: empty texts and a zero limit select everything.
struct query {
    std::string agency;
    std::string state;
    std::string receipt_id;
    int limit = 0;
};

// The content and destination that make two uploads the same filing.
struct filing_key {
    std::string sha256;
    std::string agency;
    std::string filer_id;
    std::string super_id;
    std::string method;
    std::string service_host;
    int service_port = 0;
};

// An open journal. Every call reports failure by its result and never throws.
class database {
  public:
    // Opens or creates the journal at `path` (WAL, synchronous FULL, a busy
    // timeout). A file that is not a sound SQLite database is renamed aside,
    // with its WAL, and a new one started; `notice` then says so. Null when
    // no journal can be opened at all (`notice` says why).
    static std::unique_ptr<database> open(const std::string& path, std::string& notice);
    ~database();
    database(const database&) = delete;
    database& operator=(const database&) = delete;

    // Adds `row` (its id is ignored) and returns the new id, 0 on failure.
    std::int64_t insert(const entry& row);
    // Writes every column of the row `row.id`.
    bool update(const entry& row);
    // Rows newest first.
    std::vector<entry> list(const query& q);
    // The newest row of the same filing in `state`.
    std::optional<entry> latest(const filing_key& key, const char* state);
    // True when a transfer in `direction` (direction_upload, direction_download) with the
    // service key `fingerprint` carried a signed receipt.
    bool has_receipt_from(const std::string& fingerprint, const char* direction);
    // True when an accepted transfer's proven receipt from `fingerprint`, in
    // `direction`, holds `line`.
    bool has_proven_receipt_with(const std::string& fingerprint, const char* direction,
                                 const std::string& line);
    // Every service key fingerprint a receipt was recorded for.
    std::vector<std::string> receipt_fingerprints();

  private:
    explicit database(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

// The journal's place: journal.db in `folder` (which ends with '/').
std::string path_in(const std::string& folder);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now();

} // namespace kestrane::journal
