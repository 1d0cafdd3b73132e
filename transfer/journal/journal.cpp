// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "journal.h"

#include "utc_time.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrane::journal {

namespace {

// Bounds two separate waits: the one SQLite makes inside a statement when another connection holds
// a lock, and the retry loop around the switch to WAL mode. With pauses of 5 ms the loop sleeps at
// most 10000 / 5 = 2000 times before it gives up.
constexpr int busy_timeout_ms = 10000;
constexpr int mode_retry_ms = 5;

// The columns after `id`, in the order of bind_row and read_row.
constexpr const char* columns =
    "started, ended, program, direction, file, local_path, size, sha256, md5, method, "
    "service_host, service_port, agency, filer_id, super_id, service_user, service_fingerprint, "
    "verdict, receipt_id, receipt, result, bytes_sent, bytes_received, transcript, state";
// Must equal the number of names in `columns`: insert writes this many placeholders, and update
// binds the row id right after them, at position 26. A new column has to be added to `columns`,
// the schema, bind_row, read_row and this count together.
constexpr int column_count = 25;

// Run at every open. IF NOT EXISTS leaves an existing table as it is, so a column added here does
// not reach a journal that already has the table. As INTEGER PRIMARY KEY, `id` is SQLite's rowid,
// which is why insert can return the last rowid as the row's id.
constexpr const char* schema = "CREATE TABLE IF NOT EXISTS transfers ("
                               " id INTEGER PRIMARY KEY,"
                               " started TEXT NOT NULL, ended TEXT NOT NULL,"
                               " program TEXT NOT NULL, direction TEXT NOT NULL,"
                               " file TEXT NOT NULL, local_path TEXT NOT NULL,"
                               " size INTEGER NOT NULL, sha256 TEXT NOT NULL, md5 TEXT NOT NULL,"
                               " method TEXT NOT NULL, service_host TEXT NOT NULL,"
                               " service_port INTEGER NOT NULL, agency TEXT NOT NULL,"
                               " filer_id TEXT NOT NULL, super_id TEXT NOT NULL,"
                               " service_user TEXT NOT NULL, service_fingerprint TEXT NOT NULL,"
                               " verdict TEXT NOT NULL, receipt_id TEXT NOT NULL,"
                               " receipt TEXT NOT NULL, result INTEGER NOT NULL,"
                               " bytes_sent INTEGER NOT NULL, bytes_received INTEGER NOT NULL,"
                               " transcript TEXT NOT NULL, state TEXT NOT NULL);"
                               "CREATE INDEX IF NOT EXISTS transfers_by_content"
                               " ON transfers (sha256, agency);"
                               "CREATE INDEX IF NOT EXISTS transfers_by_receipt"
                               " ON transfers (receipt_id);";

// Owns one prepared statement and finalizes it at the end of its scope. Copying is disabled
// because two owners would finalize the same handle twice. Each statement must be gone before its
// connection is closed, since sqlite3_close refuses while one is still open.
class statement {
  public:
    statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` may be a
    // temporary. An empty string is bound as empty text and not as NULL, which the NOT NULL
    // columns would reject.
    void text(int i, const std::string& value) {
        sqlite3_bind_text(stmt_, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void number(int i, std::int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
    int step() { return sqlite3_step(stmt_); }
    // Columns count from 0, unlike bound parameters. The text is fetched before its length because
    // sqlite3_column_text may convert the value, and the byte count has to describe the converted
    // form. NULL reads as an empty string.
    std::string text_at(int i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        return t != nullptr
                   ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                   : std::string();
    }
    std::int64_t number_at(int i) { return sqlite3_column_int64(stmt_, i); }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Fills parameters 1 to 25 in the order of `columns`; the running index replaces written-out
// positions, so moving one line here shifts every value after it. Texts are 1-6, size 7, texts
// 8-11, port 12, texts 13-20, the three numbers 21-23, then transcript and state.
void bind_row(statement& s, const entry& r) {
    int i = 1;
    for (const std::string* t :
         {&r.started, &r.ended, &r.program, &r.direction, &r.file, &r.local_path})
        s.text(i++, *t);
    s.number(i++, r.size);
    for (const std::string* t : {&r.sha256, &r.md5, &r.method, &r.service_host}) s.text(i++, *t);
    s.number(i++, r.service_port);
    for (const std::string* t : {&r.agency, &r.filer_id, &r.super_id, &r.service_user,
                                 &r.service_fingerprint, &r.verdict, &r.receipt_id, &r.receipt})
        s.text(i++, *t);
    s.number(i++, r.result);
    s.number(i++, r.bytes_sent);
    s.number(i++, r.bytes_received);
    s.text(i++, r.transcript);
    s.text(i++, r.state);
}

// Reads a row selected as "id, <columns>".
entry read_row(statement& s) {
    entry r;
    // Column 0 is the id, so the fields that follow sit at 1 to 25, the same numbers bind_row uses
    // for them.
    int i = 0;
    r.id = s.number_at(i++);
    for (std::string* t : {&r.started, &r.ended, &r.program, &r.direction, &r.file, &r.local_path})
        *t = s.text_at(i++);
    r.size = s.number_at(i++);
    for (std::string* t : {&r.sha256, &r.md5, &r.method, &r.service_host}) *t = s.text_at(i++);
    r.service_port = static_cast<int>(s.number_at(i++));
    for (std::string* t : {&r.agency, &r.filer_id, &r.super_id, &r.service_user,
                           &r.service_fingerprint, &r.verdict, &r.receipt_id, &r.receipt})
        *t = s.text_at(i++);
    r.result = static_cast<int>(s.number_at(i++));
    r.bytes_sent = s.number_at(i++);
    r.bytes_received = s.number_at(i++);
    r.transcript = s.text_at(i++);
    r.state = s.text_at(i++);
    return r;
}

// `where` is empty or starts with its own space. The order clause comes last so that callers can
// append a LIMIT, which then keeps the newest rows, those with the highest ids.
std::string select_rows(const std::string& where) {
    return std::string("SELECT id, ") + columns + " FROM transfers" + where + " ORDER BY id DESC";
}

bool damaged(int code) {
    // Extended codes keep the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779, and 779 &
    // 0xff is 11, SQLITE_CORRUPT.
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Opens and prepares the database; the SQLite result code on failure.
int open_prepared(const std::string& path, sqlite3*& db) {
    db = nullptr;
    // The journal names the filer's filings and agencies: owner-only, also
    // when an earlier version made it readable to others. SQLite gives its
    // -wal and -shm files the database's mode.
    if (const int fd = path == ":memory:"
                           ? -1
                           : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        fd >= 0) {
        // Checks and changes the mode through the open descriptor, so both act on the file that
        // was opened even if the path changes meanwhile. Only a file of this user with group or
        // other bits is touched: 0644 & 077 is 044, so it becomes 0600.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        ::close(fd);
    }
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use one
    // connection at the same time. A failed open can still hand back a handle, which the end of
    // this function closes.
    int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, busy_timeout_ms);
        sqlite3_extended_result_codes(db, 1);
        // Setting the mode takes a lock that SQLite does not wait for through
        // the busy handler: while another run closes the journal (its last
        // connection checkpoints and removes the WAL) it answers "database is
        // locked" at once. Tried again for as long as a statement would wait.
        for (int waited = 0;; waited += mode_retry_ms) {
            rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            // The mask is needed because extended codes were switched on above. Any other error,
            // or success, ends the loop at once.
            if ((rc & 0xff) != SQLITE_BUSY || waited >= busy_timeout_ms) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(mode_retry_ms));
        }
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    // The braces matter: `check` is finalized at their end, before the sqlite3_close below. A
    // first row other than "ok" becomes SQLITE_CORRUPT, which damaged() recognises, so that open
    // moves the file aside.
    if (rc == SQLITE_OK) {
        // A torn or overwritten page shows here rather than in the middle of a transfer.
        statement check(db, "PRAGMA quick_check");
        if (!check)
            rc = sqlite3_errcode(db);
        else if (check.step() != SQLITE_ROW || check.text_at(0) != "ok")
            rc = SQLITE_CORRUPT;
    }
    if (rc != SQLITE_OK) {
        // On failure the handle is closed and cleared here, so the caller has nothing to release
        // and may pass the same variable again.
        sqlite3_close(db);
        db = nullptr;
    }
    return rc;
}

std::string stamp_for_name() {
    return utc_text(std::time(nullptr), "%Y%m%dT%H%M%SZ");
}

} // namespace

// Tries the journal once and, if it is damaged, renames it and tries once more on a new file.
// `notice` can therefore be set on success too, when a journal was replaced; a null result means
// there is no usable journal.
std::unique_ptr<database> database::open(const std::string& path, std::string& notice) {
    sqlite3* db = nullptr;
    int rc = open_prepared(path, db);
    if (damaged(rc)) {
        const std::string aside = path + ".damaged-" + stamp_for_name();
        if (std::rename(path.c_str(), aside.c_str()) != 0) {
            notice = "The filing journal " + path +
                     " is damaged and cannot be moved aside: " + std::strerror(errno);
            return nullptr;
        }
        // The WAL belongs to the damaged file; replaying it into a new one would mix the two.
        std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
        // The -shm file is only an index into the WAL that SQLite rebuilds, so it is dropped and
        // not kept. The result is ignored because the file may not exist.
        std::remove((path + "-shm").c_str());
        notice = "The filing journal " + path + " was damaged; it was moved to " + aside +
                 " and a new journal started";
        rc = open_prepared(path, db);
    }
    if (rc != SQLITE_OK) {
        if (notice.empty())
            notice = "The filing journal " + path + " cannot be opened: " + sqlite3_errstr(rc);
        return nullptr;
    }
    return std::unique_ptr<database>(new database(db));
}

database::~database() {
    sqlite3_close(db_);
}

// Returns the new row's id, or 0 on failure; `row.id` is not used, as SQLite assigns the id.
std::int64_t database::insert(const entry& row) {
    std::string marks;
    for (int i = 0; i < column_count; ++i) marks += i == 0 ? "?" : ",?";
    statement s(db_, std::string("INSERT INTO transfers (") + columns + ") VALUES (" + marks + ")");
    if (!s) return 0;
    bind_row(s, row);
    return s.step() == SQLITE_DONE ? sqlite3_last_insert_rowid(db_) : 0;
}

// Rewrites every column of the row, turning `columns` into "started = ?, ended = ?, ...", so the
// caller must pass the complete entry and not just the changed fields. True means the statement
// ran; it is also the result when no row has this id.
bool database::update(const entry& row) {
    std::string set;
    const std::string names = columns;
    std::size_t start = 0;
    while (start < names.size()) {
        std::size_t end = names.find(", ", start);
        if (end == std::string::npos) end = names.size();
        set += (set.empty() ? "" : ", ") + names.substr(start, end - start) + " = ?";
        // Skips the two characters of ", ". After the last name `end` is the full length, so
        // `start` passes it and the loop stops.
        start = end + 2;
    }
    statement s(db_, "UPDATE transfers SET " + set + " WHERE id = ?");
    if (!s) return false;
    bind_row(s, row);
    s.number(column_count + 1, row.id);
    return s.step() == SQLITE_DONE;
}

// Numbered placeholders keep each filter's position fixed whichever filters are set: with only a
// state the text is "WHERE state = ?2" and only parameter 2 is bound. An empty result can also
// mean that the statement could not be prepared.
std::vector<entry> database::list(const query& q) {
    std::string where;
    auto condition = [&where](const char* text) {
        where += where.empty() ? " WHERE " : " AND ";
        where += text;
    };
    if (!q.agency.empty()) condition("agency = ?1");
    if (!q.state.empty()) condition("state = ?2");
    if (!q.receipt_id.empty()) condition("receipt_id = ?3");
    std::string sql = select_rows(where);
    if (q.limit > 0) sql += " LIMIT " + std::to_string(q.limit);
    statement s(db_, sql);
    std::vector<entry> rows;
    if (!s) return rows;
    if (!q.agency.empty()) s.text(1, q.agency);
    if (!q.state.empty()) s.text(2, q.state);
    if (!q.receipt_id.empty()) s.text(3, q.receipt_id);
    while (s.step() == SQLITE_ROW) rows.push_back(read_row(s));
    return rows;
}

// Finds the newest upload that matches every part of the key and the given state. Empty parts are
// compared like any others: an empty super_id matches only rows whose super_id is empty.
std::optional<entry> database::latest(const filing_key& key, const char* state) {
    statement s(db_, select_rows(" WHERE direction = 'upload' AND sha256 = ?1 AND agency = ?2"
                                 " AND filer_id = ?3 AND super_id = ?4 AND method = ?5"
                                 " AND service_host = ?6 AND service_port = ?7 AND state = ?8") +
                         " LIMIT 1");
    // An empty hash is turned away because it would match rows recorded without one, whatever
    // their filing was.
    if (!s || key.sha256.empty()) return std::nullopt;
    int i = 1;
    for (const std::string* t :
         {&key.sha256, &key.agency, &key.filer_id, &key.super_id, &key.method, &key.service_host})
        s.text(i++, *t);
    s.number(i++, key.service_port);
    s.text(i++, state);
    if (s.step() != SQLITE_ROW) return std::nullopt;
    return read_row(s);
}

bool database::has_receipt_from(const std::string& fingerprint, const char* direction) {
    statement s(db_, "SELECT 1 FROM transfers WHERE service_fingerprint = ? AND direction = ?"
                     " AND receipt != '' LIMIT 1");
    if (!s || fingerprint.empty()) return false;
    s.text(1, fingerprint);
    s.text(2, direction);
    return s.step() == SQLITE_ROW;
}

// Stricter than has_receipt_from: the row must also be in the accepted state and its receipt must
// contain `line`. instr compares literally and with letter case, so "%" or "_" in the line are no
// wildcards as they would be with LIKE.
bool database::has_proven_receipt_with(const std::string& fingerprint, const char* direction,
                                       const std::string& line) {
    statement s(db_, "SELECT 1 FROM transfers WHERE service_fingerprint = ? AND direction = ?"
                     " AND state = ? AND instr(receipt, ?) > 0 LIMIT 1");
    if (!s || fingerprint.empty()) return false;
    s.text(1, fingerprint);
    s.text(2, direction);
    s.text(3, state_accepted);
    s.text(4, line);
    return s.step() == SQLITE_ROW;
}

std::vector<std::string> database::receipt_fingerprints() {
    std::vector<std::string> found;
    statement s(db_, "SELECT DISTINCT service_fingerprint FROM transfers WHERE receipt != ''"
                     " AND service_fingerprint != ''");
    if (!s) return found;
    while (s.step() == SQLITE_ROW) found.push_back(s.text_at(0));
    return found;
}

// `folder` must already end with its separator, as none is added here.
std::string path_in(const std::string& folder) {
    return folder + "journal.db";
}

std::string utc_now() {
    return utc_text(std::time(nullptr));
}

} // namespace kestrane::journal
