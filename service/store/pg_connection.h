// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// pg_connection - a small pool of libpq connections to one database and the
// few calls the PostgreSQL store makes on them: parameterised statements
// only, text or binary parameters, results freed by their owner. A lost
// connection is dropped and the next lease opens a fresh one, so that a
// service comes back by itself when the database does.
#pragma once

#include <libpq-fe.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::service::pg {

struct result_deleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using result = std::unique_ptr<PGresult, result_deleter>;

// A statement's parameter: text, binary bytes, or SQL NULL.
struct param {
    std::optional<std::string_view> value;
    bool binary = false;
    param(std::string_view text) : value(text) {} // NOLINT: parameters read as literals
    param(const std::string& text) : value(text) {}
    param(const char* text) : value(std::string_view(text)) {}
    static param bytes(std::string_view data) {
        param p{data};
        p.binary = true;
        return p;
    }
};

class pool;

// One connection taken from the pool for as long as the lease lives. A
// connection that is broken or left inside a transaction is not given back.
class lease {
  public:
    lease(pool& owner, PGconn* conn, bool reused) : owner_(&owner), conn_(conn), reused_(reused) {}
    lease(lease&& other) noexcept
        : owner_(other.owner_), conn_(other.conn_), reused_(other.reused_), used_(other.used_) {
        other.conn_ = nullptr;
    }
    lease& operator=(lease&&) = delete;
    ~lease();

    PGconn* get() const { return conn_; }
    // Closes the connection instead of giving it back (rows left unread).
    void discard();

    // Runs `sql` with `params` and returns its result; throws
    // store_unavailable with the server's message unless the status is
    // `expected` (PGRES_COMMAND_OK or PGRES_TUPLES_OK).
    result run(const char* sql, const std::vector<param>& params = {},
               ExecStatusType expected = PGRES_TUPLES_OK);
    // Like run(), but a unique violation comes back as nothing.
    std::optional<result> run_unless_duplicate(const char* sql, const std::vector<param>& params,
                                               ExecStatusType expected);
    // Runs statements without parameters (a script of them).
    void script(const char* sql);

    // Sends `sql` to be read a row at a time with next_row(), its columns in
    // binary form (for bytea: the bytes themselves).
    void stream(const char* sql, const std::vector<param>& params);
    // The next row of a streamed statement, or nothing at its end.
    std::optional<result> next_row();

    // Ends the transaction with COMMIT; true only when the server committed.
    bool commit();

  private:
    // An idle connection the server dropped meanwhile (it restarted) fails
    // only when used: the first statement then runs again on a fresh one.
    bool retry_on_fresh();

    pool* owner_;
    PGconn* conn_;
    bool reused_; // came from the idle list
    bool used_ = false;
};

class pool {
  public:
    // `uri` is a libpq connection URI; `session` runs on every new connection.
    pool(std::string uri, std::string session);
    ~pool();
    pool(const pool&) = delete;
    pool& operator=(const pool&) = delete;

    // A live connection, opened when none is idle. Throws store_unavailable
    // when the database cannot be reached.
    lease take();
    void give_back(PGconn* conn);
    // A new connection, its session set up. Throws store_unavailable.
    PGconn* connect();

    // "host/dbname" for messages, never the password.
    std::string where() const;

  private:
    std::string uri_;
    std::string session_;
    std::mutex mutex_;
    std::vector<PGconn*> idle_;
};

// True for "postgresql://..." and "postgres://...".
bool is_uri(std::string_view text);

// Why `uri` cannot stand in service.ini (it holds a password, or does not
// parse), or nothing when it can.
std::optional<std::string> uri_problem(const std::string& uri);

} // namespace kestrane::service::pg
