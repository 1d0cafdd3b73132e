// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "postgres_store.h"

#include "inbox.h"
#include "request_header.h"
#include "utc_time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::service {

namespace {

// Keeps filers, agencies, seen requests, filings, outbox files and conversations in PostgreSQL
// tables. Most methods borrow a connection for one call, while an upload or a download holds its
// own until its object is gone. Changes of several statements run in a transaction; dropping the
// lease before commit makes the pool close the connection, and the server rolls back.
// migrate_postgres must have brought the schema to the version known here before a postgres_store
// can be constructed. File contents are cut into numbered rows of at most chunk_bytes, so that a
// large file need not be in memory whole.
constexpr std::size_t chunk_bytes = 256 * 1024;

// Every session: accepted means on disk on the server. A node must not
// trust a server default for that.
constexpr const char* session_setup = "SET synchronous_commit = on; SET client_encoding = 'UTF8'";
// For the conversation records: a commit returns before it is on disk, so a server crash may lose
// the latest ones but leaves the tables consistent. Filings must not use this setting.
constexpr const char* records_setup = "SET synchronous_commit = off; SET client_encoding = 'UTF8'";

// Step N of the schema takes it from version N - 1 to N. A step is never
// changed once released; a change is a new step.
const char* const migrations[] = {
    // 1: everything a service keeps.
    R"sql(
CREATE TABLE filers (
    filer_id text PRIMARY KEY,
    hash     text NOT NULL
);
CREATE TABLE agencies (
    position integer GENERATED ALWAYS AS IDENTITY,
    agency   text PRIMARY KEY
);
CREATE TABLE requests_seen (
    digest text PRIMARY KEY,
    seen   timestamptz NOT NULL DEFAULT now()
);
CREATE TABLE filings (
    receipt      text PRIMARY KEY,
    filer_id     text NOT NULL,
    agency       text NOT NULL,
    bytes        bigint NOT NULL,
    received     timestamptz NOT NULL DEFAULT now(),
    details      text NOT NULL,
    receipt_body text NOT NULL
);
CREATE TABLE filing_chunks (
    receipt text NOT NULL REFERENCES filings ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
    seq     integer NOT NULL,
    data    bytea NOT NULL,
    PRIMARY KEY (receipt, seq)
);
CREATE TABLE receipt_keys (
    filer_id text NOT NULL,
    agency   text NOT NULL,
    sha256   text NOT NULL,
    super_id text NOT NULL,
    receipt  text NOT NULL,
    accepted timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (filer_id, agency, sha256, super_id)
);
CREATE TABLE outbox_files (
    filer_id  text NOT NULL,
    name      text NOT NULL,
    blob      bigint NOT NULL UNIQUE,
    bytes     bigint NOT NULL,
    published timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (filer_id, name)
);
CREATE SEQUENCE outbox_blobs;
CREATE TABLE outbox_chunks (
    blob bigint NOT NULL,
    seq  integer NOT NULL,
    data bytea NOT NULL,
    PRIMARY KEY (blob, seq)
);
CREATE TABLE conversations (
    ended   timestamptz NOT NULL,
    filer   text NOT NULL,
    address text NOT NULL,
    result  text NOT NULL,
    reason  text NOT NULL,
    ms      bigint NOT NULL
);
CREATE INDEX conversations_by_time ON conversations (ended);
)sql",
    // 2: the guessing throttle's counts and locks, and the addresses each
    // filer filed from. Times in milliseconds since the Unix epoch, as the
    // throttle reckons them.
    R"sql(
CREATE TABLE attempts (
    kind          text NOT NULL,
    filer         text NOT NULL,
    address       text NOT NULL,
    failures      integer NOT NULL DEFAULT 0,
    first_failure bigint NOT NULL DEFAULT 0,
    locked_until  bigint NOT NULL DEFAULT 0,
    last_seen     bigint NOT NULL DEFAULT 0,
    next_lock_s   bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (kind, filer, address)
);
CREATE INDEX attempts_by_lock ON attempts (locked_until);
CREATE TABLE known_addresses (
    filer        text NOT NULL,
    address      text NOT NULL,
    last_success bigint NOT NULL,
    PRIMARY KEY (filer, address)
);
)sql",
};
// Taken from the array, so appending a step raises it. The assertion below then fails until
// postgres_schema_version in the header is raised as well.
constexpr int known_steps = sizeof migrations / sizeof migrations[0];
static_assert(known_steps == postgres_schema_version);

// An advisory lock number of our own, so that two nodes migrating at once
// take turns.
constexpr const char* migration_lock = "SELECT pg_advisory_xact_lock(7060342525)";

// Returns 0 for a database without the kestrane_schema table. to_regclass gives NULL for an
// unknown table where a plain SELECT would fail, and a failed statement would abort the
// transaction migrate_postgres runs this in.
int schema_version(pg::lease& db) {
    const auto exists = db.run("SELECT to_regclass('kestrane_schema') IS NOT NULL");
    if (std::strcmp(PQgetvalue(exists.get(), 0, 0), "t") != 0) return 0;
    const auto r = db.run("SELECT version FROM kestrane_schema");
    if (PQntuples(r.get()) != 1) throw std::runtime_error("the table kestrane_schema is damaged");
    return std::atoi(PQgetvalue(r.get(), 0, 0));
}

// Shows SQL NULL as "-"; PQgetvalue alone would give an empty string for it.
std::string text_of(const PGresult* r, int row, int column) {
    return PQgetisnull(r, row, column) ? "-" : PQgetvalue(r, row, column);
}

// One filing on its way in, written inside a single transaction that stays open from construction
// to commit(). Its chunks are inserted before the filings row they refer to, which works because
// that foreign key is deferred to COMMIT. Until then other connections see nothing of it.
class postgres_upload final : public filing_upload {
  public:
    // Throws when no connection can be had or BEGIN fails. The receipt number is drawn now because
    // the chunk rows need it as their key.
    explicit postgres_upload(pg::pool& pool) : db_(pool.take()), receipt_(new_receipt_id()) {
        db_.run("BEGIN", {}, PGRES_COMMAND_OK);
        buffer_.reserve(chunk_bytes);
    }

    const std::string& receipt() const override { return receipt_; }
    std::string fault() const override { return why_; }

    // Gathers the data into full chunks. Writing 600 KiB in one call flushes twice at 256 KiB and
    // keeps 88 KiB in the buffer for commit(). A full buffer is flushed at once, so there is room
    // at the start of each round; a failed flush ends the loop through ok_. Once false is
    // returned, later calls return false as well.
    bool write(const char* data, std::size_t size) override {
        while (ok_ && size > 0) {
            const std::size_t take = std::min(size, chunk_bytes - buffer_.size());
            buffer_.append(data, take);
            data += take;
            size -= take;
            if (buffer_.size() == chunk_bytes) flush();
        }
        return ok_;
    }

    // Ends the upload in one of three ways: stored, duplicate with the earlier receipt, or
    // neither, with the reason in why. Database errors come back in why and are not thrown. It is
    // to be called once, since the transaction is over or unusable afterwards.
    commit_outcome commit(const filing_identity& id, const std::string& details,
                          const known_receipt& receipt) override {
        commit_outcome out;
        try {
            // At least one row, so that an empty filing is found as well.
            if (!buffer_.empty() || sequence_ == 0) flush();
            if (!ok_) {
                out.why = why_;
                return out;
            }
            // Waits for another node's transaction on the same filing, then
            // sees its row: the filing is stored once, by whoever came first.
            const auto claimed =
                db_.run("INSERT INTO receipt_keys (filer_id, agency, sha256, super_id, receipt)"
                        " VALUES ($1, $2, $3, $4, $5)"
                        " ON CONFLICT (filer_id, agency, sha256, super_id) DO UPDATE"
                        " SET receipt = EXCLUDED.receipt, accepted = now()"
                        " WHERE receipt_keys.accepted < now() - interval '30 days'"
                        " RETURNING receipt",
                        {id.filer_id, id.agency, id.sha256, id.super_id, receipt_});
            // No row back means the same filer, agency, sha256 and super_id were accepted within
            // the last 30 days. A new key returns its row, and so does one older than that: it is
            // given the new receipt and the filing is stored again.
            if (PQntuples(claimed.get()) == 0) {
                // Removes the chunks already sent for the repeated filing and leaves the
                // connection outside a transaction, fit to go back to the pool.
                db_.run("ROLLBACK", {}, PGRES_COMMAND_OK);
                const auto earlier =
                    db_.run("SELECT k.receipt, f.receipt_body FROM receipt_keys k JOIN filings f"
                            " ON f.receipt = k.receipt WHERE k.filer_id = $1 AND k.agency = $2"
                            " AND k.sha256 = $3 AND k.super_id = $4",
                            {id.filer_id, id.agency, id.sha256, id.super_id});
                // The key and its filings row are committed together, so the join normally finds
                // exactly one. No match is reported as a failure, since there is no earlier
                // receipt to give.
                if (PQntuples(earlier.get()) != 1) {
                    out.why = "the first receipt of a repeated filing is missing";
                    return out;
                }
                out.what = commit_outcome::kind::duplicate;
                out.earlier = {PQgetvalue(earlier.get(), 0, 0), PQgetvalue(earlier.get(), 0, 1)};
                return out;
            }
            // Written after the last flush, when bytes_ is complete. It also supplies the row the
            // chunks refer to; without it the deferred foreign key would make COMMIT fail.
            db_.run(
                "INSERT INTO filings (receipt, filer_id, agency, bytes, details, receipt_body)"
                " VALUES ($1, $2, $3, $4, $5, $6)",
                {receipt_, id.filer_id, id.agency, std::to_string(bytes_), details, receipt.body},
                PGRES_COMMAND_OK);
            // Success may be reported only after this: a deferred constraint or a lost connection
            // can still stop the filing here.
            if (!db_.commit()) {
                out.why = "the database did not commit the filing";
                return out;
            }
            out.what = commit_outcome::kind::stored;
        } catch (const std::exception& e) {
            out.why = e.what();
        }
        return out;
    }

  private:
    // Stores the buffer as the next chunk row. The counters move and the buffer empties only after
    // the insert succeeded. An error is kept in why_ rather than thrown, so write() can answer
    // with false and commit() can pass the reason on.
    void flush() {
        if (!ok_) return;
        try {
            db_.run("INSERT INTO filing_chunks (receipt, seq, data) VALUES ($1, $2, $3)",
                    {receipt_, std::to_string(sequence_), pg::param::bytes(buffer_)},
                    PGRES_COMMAND_OK);
            ++sequence_;
            bytes_ += buffer_.size();
            buffer_.clear();
        } catch (const std::exception& e) {
            ok_ = false;
            why_ = e.what();
        }
    }

    // The lease outlives nothing: dropped uncommitted, the connection is
    // closed and the server rolls the filing back.
    pg::lease db_;
    std::string receipt_;
    std::string buffer_;
    // Number of the next chunk, from 0; readers put the chunks in order by it. Still 0 in commit()
    // means that nothing has been flushed yet.
    int sequence_ = 0;
    // Counts flushed bytes, not those waiting in the buffer.
    std::size_t bytes_ = 0;
    // Stays false after the first failed flush: the server has aborted the transaction, so further
    // inserts could not succeed.
    bool ok_ = true;
    std::string why_;
};

// Reads the rows of a streamed query of one bytea column.
class chunk_reader final : public outbox_reader {
  public:
    // Takes over a lease whose query is already running, along with the first row. The caller had
    // to fetch that row to learn whether the file exists.
    chunk_reader(pg::lease db, pg::result first, std::string where)
        : db_(std::move(db)), row_(std::move(first)), where_(std::move(where)) {}

    // Returns the number of bytes copied, 0 at the end and -1 when the database fails. A call does
    // not reach across rows: with a 100 KiB buffer, a 256 KiB chunk comes as 100, 100 and 56 KiB,
    // so a short count is not the end.
    long read(char* buffer, std::size_t size) override {
        try {
            // A loop rather than a single step, so that an empty row, as stored for an empty file,
            // is passed over. Returning 0 for it would also be right, but an empty row ahead of
            // others would look like the end.
            while (row_ && offset_ == static_cast<std::size_t>(PQgetlength(row_.get(), 0, 0))) {
                auto next = db_.next_row();
                row_ = next ? std::move(*next) : pg::result();
                offset_ = 0;
            }
        } catch (const std::exception&) {
            return -1;
        }
        if (!row_) return 0;
        const auto length = static_cast<std::size_t>(PQgetlength(row_.get(), 0, 0));
        const std::size_t n = std::min(size, length - offset_);
        std::memcpy(buffer, PQgetvalue(row_.get(), 0, 0) + offset_, n);
        offset_ += n;
        return static_cast<long>(n);
    }
    const std::string& where() const override { return where_; }

  private:
    // Held for the whole download. If the reader is dropped before the last row, the query is
    // still active and the pool closes the connection.
    pg::lease db_;
    pg::result row_;
    std::size_t offset_ = 0;
    std::string where_;
};

constexpr const char* outbox_query =
    "SELECT c.data FROM outbox_files f JOIN outbox_chunks c ON c.blob = f.blob"
    " WHERE f.filer_id = $1 AND f.name = $2 ORDER BY c.seq";

} // namespace

bool is_postgres_uri(std::string_view text) {
    return pg::is_uri(text);
}

// Brings the schema up to version up_to and returns the version it found. All of it is one
// transaction, and PostgreSQL can roll back table changes too, so a failing step leaves the
// database as it was. From version 0 with up_to 2, steps 0 and 1 of the array run, 2 is recorded
// and 0 is returned.
int migrate_postgres(const std::string& uri, const std::vector<std::string>& agencies, int up_to) {
    if (up_to < 1 || up_to > known_steps)
        throw std::invalid_argument("no schema version " + std::to_string(up_to));
    if (auto problem = pg::uri_problem(uri)) throw std::runtime_error(*problem);
    pg::pool pool(uri, session_setup);
    pg::lease db = pool.take();
    db.run("BEGIN", {}, PGRES_COMMAND_OK);
    // Taken before the version is read. Two nodes could otherwise both see version 0 and both try
    // to create the tables. The server releases the lock when the transaction ends, however it
    // ends.
    db.run(migration_lock);
    const int found = schema_version(db);
    if (found > known_steps)
        throw std::runtime_error("the database's schema is version " + std::to_string(found) +
                                 ", newer than this kestrane-service knows (" +
                                 std::to_string(known_steps) + "): update kestrane-service");
    // Starts the version table with a row holding 0, since the UPDATE below changes an existing
    // row and would otherwise record nothing.
    if (found == 0)
        db.script("CREATE TABLE kestrane_schema (version integer NOT NULL);"
                  "INSERT INTO kestrane_schema VALUES (0)");
    for (int step = found; step < up_to; ++step) db.script(migrations[step]);
    // The larger of the two is kept: with version 2 found and up_to 1, no step runs and the record
    // stays at 2.
    db.run("UPDATE kestrane_schema SET version = $1", {std::to_string(std::max(found, up_to))},
           PGRES_COMMAND_OK);
    // The given agencies are used just to fill an empty table. On a later migration the list in
    // the database wins, so changes made through change_agencies are not undone. The table exists
    // by now, as up_to is at least 1.
    const auto held = db.run("SELECT count(*) FROM agencies");
    if (std::strcmp(PQgetvalue(held.get(), 0, 0), "0") == 0)
        for (const auto& agency : agencies)
            db.run("INSERT INTO agencies (agency) VALUES ($1) ON CONFLICT DO NOTHING", {agency},
                   PGRES_COMMAND_OK);
    if (!db.commit()) throw std::runtime_error("the database did not commit the migration");
    return found;
}

// Refuses to start unless the schema version matches exactly, so a mismatch shows at startup and
// not in the middle of a filing. The pools open no connection when constructed, which lets the URI
// be checked before it is used. An unreachable database throws here as well.
postgres_store::postgres_store(const std::string& uri)
    : pool_(uri, session_setup), records_(uri, records_setup) {
    if (auto problem = pg::uri_problem(uri)) throw std::runtime_error(*problem);
    pg::lease db = pool_.take();
    const int version = schema_version(db);
    if (version > known_steps)
        throw std::runtime_error(
            pool_.where() + ": the schema is version " + std::to_string(version) +
            ", newer than this kestrane-service "
            "knows (" +
            std::to_string(known_steps) + "): update kestrane-service on this node");
    // The schema is not migrated from here; that is left to the migrate command, so starting a
    // node does not change a database other nodes share.
    if (version < known_steps)
        throw std::runtime_error(pool_.where() + ": the schema is version " +
                                 std::to_string(version) + ", this kestrane-service needs " +
                                 std::to_string(known_steps) + " (run kestrane-service migrate)");
}

// Nothing means the filer is unknown. An outage throws instead, so callers can tell the two apart.
std::optional<std::string> postgres_store::filer_hash(const std::string& filer_id) {
    pg::lease db = pool_.take();
    const auto r = db.run("SELECT hash FROM filers WHERE filer_id = $1", {filer_id});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return std::string(PQgetvalue(r.get(), 0, 0));
}

std::vector<std::string> postgres_store::filers() {
    pg::lease db = pool_.take();
    const auto r = db.run("SELECT filer_id FROM filers ORDER BY filer_id");
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) out.emplace_back(PQgetvalue(r.get(), i, 0));
    return out;
}

// Returns true when the filer existed before the call, whichever way it was stored. Without
// add_missing an unknown filer is left out and the answer is false; with it the filer is inserted
// and the answer is false too.
bool postgres_store::store_filer(const std::string& filer_id, const std::string& hash,
                                 bool add_missing) {
    pg::lease db = pool_.take();
    if (!add_missing) {
        const auto r = db.run("UPDATE filers SET hash = $2 WHERE filer_id = $1", {filer_id, hash},
                              PGRES_COMMAND_OK);
        // PQcmdTuples gives the number of affected rows as text. A row counts even if the new hash
        // equals the old one.
        return std::strcmp(PQcmdTuples(r.get()), "0") != 0;
    }
    // xmax is set on a row the statement updated rather than inserted.
    const auto r = db.run("INSERT INTO filers (filer_id, hash) VALUES ($1, $2)"
                          " ON CONFLICT (filer_id) DO UPDATE SET hash = EXCLUDED.hash"
                          " RETURNING xmax <> 0",
                          {filer_id, hash});
    return std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
}

bool postgres_store::remove_filer(const std::string& filer_id) {
    pg::lease db = pool_.take();
    const auto r = db.run("DELETE FROM filers WHERE filer_id = $1", {filer_id}, PGRES_COMMAND_OK);
    return std::strcmp(PQcmdTuples(r.get()), "0") != 0;
}

// Lists the agencies in the order they were added. The identity numbers behind position may have
// gaps, which do not matter for sorting.
std::vector<std::string> postgres_store::agencies() {
    pg::lease db = pool_.take();
    const auto r = db.run("SELECT agency FROM agencies ORDER BY position");
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) out.emplace_back(PQgetvalue(r.get(), i, 0));
    return out;
}

// Removes, then adds, and returns the list as committed. An exception on the way drops the lease
// with its transaction open, so neither change remains.
std::vector<std::string> postgres_store::change_agencies(const std::optional<std::string>& add,
                                                         const std::optional<std::string>& remove) {
    pg::lease db = pool_.take();
    db.run("BEGIN", {}, PGRES_COMMAND_OK);
    // This mode stops other writers but lets plain reads go on. With two agencies left, two nodes
    // each removing a different one would otherwise both still see one remaining and together
    // empty the list.
    db.run("LOCK TABLE agencies IN EXCLUSIVE MODE", {}, PGRES_COMMAND_OK);
    if (remove) {
        const auto r =
            db.run("DELETE FROM agencies WHERE agency = $1", {*remove}, PGRES_COMMAND_OK);
        if (std::strcmp(PQcmdTuples(r.get()), "0") == 0)
            throw std::runtime_error("agency " + *remove + " is not served");
    }
    if (add)
        db.run("INSERT INTO agencies (agency) VALUES ($1) ON CONFLICT DO NOTHING", {*add},
               PGRES_COMMAND_OK);
    const auto r = db.run("SELECT agency FROM agencies ORDER BY position");
    std::vector<std::string> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) out.emplace_back(PQgetvalue(r.get(), i, 0));
    // Checked after both changes, so the sole agency can be replaced in one call by removing it
    // and adding another. Removing it alone is refused.
    if (out.empty()) throw std::runtime_error("a service serves at least one agency");
    if (!db.commit()) throw store_unavailable("the database did not commit the change");
    return out;
}

// Returns true to just one of several callers with the same digest, across nodes too, because the
// primary key makes the insert and the test a single step. A digest seen within 30 days gives no
// row and so false; an older one is renewed and counts as new. Asking request_seen first and
// inserting afterwards would leave a gap between the two.
bool postgres_store::claim_request(const std::string& digest) {
    pg::lease db = pool_.take();
    const auto r = db.run("INSERT INTO requests_seen (digest) VALUES ($1)"
                          " ON CONFLICT (digest) DO UPDATE SET seen = now()"
                          " WHERE requests_seen.seen < now() - interval '30 days'"
                          " RETURNING 1",
                          {digest});
    return PQntuples(r.get()) == 1;
}

void postgres_store::release_request(const std::string& digest) {
    try {
        pg::lease db = pool_.take();
        db.run("DELETE FROM requests_seen WHERE digest = $1", {digest}, PGRES_COMMAND_OK);
    } catch (const std::exception&) {
        // The claim stays: the filer's client re-encrypts when it sends again.
    }
}

// Looks without claiming. The cutoff matches claim_request, so an expired row that tidy() has not
// yet deleted counts as unseen in both.
bool postgres_store::request_seen(const std::string& key) {
    pg::lease db = pool_.take();
    const auto r = db.run("SELECT 1 FROM requests_seen WHERE digest = $1"
                          " AND seen >= now() - interval '30 days'",
                          {key});
    return PQntuples(r.get()) == 1;
}

attempt_store& postgres_store::attempts() {
    return attempts_;
}

known_address_store& postgres_store::known_addresses() {
    return known_;
}

// The upload keeps a connection to itself until it is destroyed, so there are at least as many
// open connections as uploads under way.
std::unique_ptr<filing_upload> postgres_store::begin_filing() {
    return std::make_unique<postgres_upload>(pool_);
}

// The status can be fixed as "stored" because a filings row becomes visible only when its upload
// commits; uploads under way are not listed.
std::vector<inbox_record> postgres_store::inbox() {
    pg::lease db = pool_.take();
    const auto r = db.run(
        "SELECT receipt, to_char(received AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
        " filer_id, agency, bytes FROM filings ORDER BY receipt");
    std::vector<inbox_record> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.push_back({text_of(r.get(), i, 0), text_of(r.get(), i, 1), text_of(r.get(), i, 2),
                       text_of(r.get(), i, 3), text_of(r.get(), i, 4), "stored"});
    return out;
}

// Passes the filing to out chunk by chunk and returns false if there is no such receipt. An empty
// filing has one empty chunk, so out is called with size 0 and the answer is true. If the database
// fails midway this throws, and out may already have received part of the data.
bool postgres_store::fetch_filing(const std::string& receipt, const store_writer& out) {
    pg::lease db = pool_.take();
    db.stream("SELECT c.data FROM filings f JOIN filing_chunks c ON c.receipt = f.receipt"
              " WHERE f.receipt = $1 ORDER BY c.seq",
              {receipt});
    bool found = false;
    while (auto row = db.next_row()) {
        found = true;
        if (!out(PQgetvalue(row->get(), 0, 0),
                 static_cast<std::size_t>(PQgetlength(row->get(), 0, 0)))) {
            // The rest of the rows are not wanted: the connection goes.
            db.discard();
            throw std::runtime_error("the filing cannot be written out");
        }
    }
    return found;
}

// Returns null both for a file that does not exist and for a name that is not plain; an outage
// throws.
std::unique_ptr<outbox_reader> postgres_store::open_outbox(const std::string& filer_id,
                                                           const std::string& name) {
    if (!is_plain_file_name(name)) return nullptr;
    auto look = [&](const std::string& folder) -> std::unique_ptr<outbox_reader> {
        pg::lease db = pool_.take();
        db.stream(outbox_query, {folder, name});
        // Fetched here because the query's first row is what shows that the file exists. When
        // there is none, next_row() has read the query to its end, and the connection goes back
        // for the next lookup.
        auto first = db.next_row();
        if (!first) return nullptr;
        // The lease moves into the reader, so the running query stays on its connection after this
        // function returns.
        return std::make_unique<chunk_reader>(std::move(db), std::move(*first),
                                              "outbox/" + (folder.empty() ? "" : folder + "/") +
                                                  name);
    };
    // The filer's own folder is tried first, so a file there hides one of the same name that the
    // second lookup would find.
    if (!filer_id.empty())
        if (auto own = look(filer_id)) return own;
    return look("");
}

// Stores the file under new chunk rows, then switches the name to them, all in one transaction.
// Readers get the old file or the new one whole, and a failure at any step leaves the old one in
// place.
void postgres_store::publish(const std::string& filer_id, const std::filesystem::path& source,
                             const std::string& name) {
    if (!is_plain_file_name(name))
        throw std::runtime_error("the name " + name +
                                 " is not a plain file name (no slash, not starting with a dot)");
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(source.string() + ": " + std::strerror(errno));
    // Closes the file on each way out, including the exceptions thrown below.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    struct stat st {};
    // Looks at the opened descriptor rather than the path, so the check concerns the same file
    // that is read afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error(source.string() + " is not a regular file");
    pg::lease db = pool_.take();
    db.run("BEGIN", {}, PGRES_COMMAND_OK);
    // A fresh number keeps the new chunks apart from those of the file being replaced, whose rows
    // still exist at this point. Sequences are not rolled back, so a failed publish leaves a gap
    // in the numbers.
    const auto id = db.run("SELECT nextval('outbox_blobs')");
    const std::string blob = PQgetvalue(id.get(), 0, 0);
    std::string chunk(chunk_bytes, '\0');
    std::size_t total = 0;
    for (int seq = 0;; ++seq) {
        std::size_t filled = 0;
        // read() may return less than asked for, so it is repeated until the chunk is full or the
        // file ends. A chunk that is not full therefore marks the end of the file.
        while (filled < chunk.size()) {
            const ssize_t n = ::read(fd, chunk.data() + filled, chunk.size() - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::runtime_error(source.string() + ": " + std::strerror(errno));
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        // Stops after a file whose size is a multiple of the chunk size: 256 KiB fills chunk 0,
        // and chunk 1 finds nothing and is not stored. At seq 0 an empty chunk is stored all the
        // same, because open_outbox finds a file by its chunks.
        if (filled == 0 && seq > 0) break;
        db.run(
            "INSERT INTO outbox_chunks (blob, seq, data) VALUES ($1, $2, $3)",
            {blob, std::to_string(seq), pg::param::bytes(std::string_view(chunk.data(), filled))},
            PGRES_COMMAND_OK);
        total += filled;
        if (filled < chunk.size()) break;
    }
    // The old file's rows go in the same transaction: a download already
    // running reads its own snapshot to the end.
    db.run("DELETE FROM outbox_chunks WHERE blob IN (SELECT blob FROM outbox_files"
           " WHERE filer_id = $1 AND name = $2)",
           {filer_id, name}, PGRES_COMMAND_OK);
    // Has to come after the DELETE, which looks up the old blob number that this statement
    // overwrites.
    db.run("INSERT INTO outbox_files (filer_id, name, blob, bytes) VALUES ($1, $2, $3, $4)"
           " ON CONFLICT (filer_id, name) DO UPDATE SET blob = EXCLUDED.blob,"
           " bytes = EXCLUDED.bytes, published = now()",
           {filer_id, name, blob, std::to_string(total)}, PGRES_COMMAND_OK);
    if (!db.commit()) throw store_unavailable("the database did not commit the file");
}

std::vector<outbox_entry> postgres_store::list_outbox(const std::string& filer_id) {
    pg::lease db = pool_.take();
    const auto r = db.run("SELECT name, bytes FROM outbox_files WHERE filer_id = $1 ORDER BY name",
                          {filer_id});
    std::vector<outbox_entry> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.push_back({PQgetvalue(r.get(), i, 0), std::stoull(PQgetvalue(r.get(), i, 1))});
    return out;
}

// Failures are swallowed: a record that cannot be written is lost, and the conversation it
// describes goes on unaffected. Since the function is noexcept, an exception that got out would
// end the process. It uses the separate records_ pool, whose commits do not wait for the disk.
void postgres_store::record_conversation(const conversation_record& c) noexcept {
    try {
        pg::lease db = records_.take();
        db.run("INSERT INTO conversations (ended, filer, address, result, reason, ms)"
               " VALUES (to_timestamp($1), $2, $3, $4, $5, $6)",
               {std::to_string(c.time), c.filer, c.address, c.result, c.reason,
                std::to_string(c.milliseconds)},
               PGRES_COMMAND_OK);
    } catch (...) {
    }
}

// Newest first, at most limit of them. tidy() deletes records older than a day, so a large limit
// does not reach much further back.
std::vector<conversation_record> postgres_store::recent_conversations(std::size_t limit) {
    pg::lease db = records_.take();
    const auto r = db.run("SELECT extract(epoch FROM ended)::bigint, filer, address, result,"
                          " reason, ms FROM conversations ORDER BY ended DESC LIMIT $1",
                          {std::to_string(limit)});
    std::vector<conversation_record> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.push_back({static_cast<std::time_t>(std::stoll(PQgetvalue(r.get(), i, 0))),
                       PQgetvalue(r.get(), i, 1), PQgetvalue(r.get(), i, 2),
                       PQgetvalue(r.get(), i, 3), PQgetvalue(r.get(), i, 4),
                       std::stoll(PQgetvalue(r.get(), i, 5))});
    return out;
}

// Counts accepted conversations by the minute they ended in, oldest first. Ends at 120, 170 and
// 185 seconds give (120, 2) and (180, 1). Minutes without one have no entry, so a chart must fill
// the gaps itself. A since within a minute counts just the rest of it: from 150 the first pair
// would be (120, 1).
std::vector<std::pair<std::time_t, unsigned>>
postgres_store::filings_per_minute(std::time_t since) {
    pg::lease db = records_.take();
    const auto r = db.run("SELECT extract(epoch FROM date_trunc('minute', ended))::bigint AS m,"
                          " count(*) FROM conversations WHERE ended >= to_timestamp($1)"
                          " AND result = 'accepted' GROUP BY m ORDER BY m",
                          {std::to_string(since)});
    std::vector<std::pair<std::time_t, unsigned>> out;
    for (int i = 0; i < PQntuples(r.get()); ++i)
        out.emplace_back(static_cast<std::time_t>(std::stoll(PQgetvalue(r.get(), i, 0))),
                         static_cast<unsigned>(std::stoul(PQgetvalue(r.get(), i, 1))));
    return out;
}

// Turns an outage into an unhealthy answer with the reason, rather than an exception.
store_health postgres_store::health() {
    try {
        pg::lease db = pool_.take();
        // Taking a lease may just hand over an idle connection without asking the server, so a
        // query is needed to learn whether it answers. After a server restart run() reconnects by
        // itself, and the store counts as healthy again.
        db.run("SELECT 1");
        return {true, pool_.where()};
    } catch (const std::exception& e) {
        return {false, pool_.where() + ": " + e.what()};
    }
}

// Deletes old rows in two statements that commit separately. Request digests go after the same 30
// days that claim_request and request_seen use; a shorter time here would let a repeated request
// pass as new.
std::string postgres_store::tidy() {
    pg::lease db = pool_.take();
    db.run("DELETE FROM conversations WHERE ended < now() - interval '1 day'", {},
           PGRES_COMMAND_OK);
    db.run("DELETE FROM requests_seen WHERE seen < now() - interval '30 days'", {},
           PGRES_COMMAND_OK);
    return {};
}

} // namespace kestrane::service
