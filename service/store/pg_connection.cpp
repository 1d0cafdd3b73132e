// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "pg_connection.h"

#include "store.h"

#include <cstring>

namespace kestrane::service::pg {

namespace {

// What went wrong, for the operator's log: the server's primary message and
// its SQLSTATE, or the first line of libpq's own text. Never the DETAIL that
// follows it, which may quote the row (a filing's bytes, a password hash).
std::string message_of(PGconn* conn, const PGresult* r = nullptr) {
    std::string text;
    if (const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr) {
        const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        text = std::string(severity ? severity : "ERROR") + ": " + primary;
        // Errors that libpq raises itself, such as a lost connection, usually carry no SQLSTATE.
        if (state) text += std::string(" (SQLSTATE ") + state + ")";
    } else if (conn) {
        text = PQerrorMessage(conn);
        text = text.substr(0, text.find('\n'));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return "the database: " + (text.empty() ? std::string("no answer") : text);
}

// Sends one statement with its parameters apart from the SQL text, so values need no quoting. It
// does not judge the outcome: the result may be null or hold an error, and the callers compare its
// status with the one they expect.
result execute(PGconn* conn, const char* sql, const std::vector<param>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
        values.push_back(p.value ? p.value->data() : nullptr);
        lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
        formats.push_back(p.binary ? 1 : 0);
    }
    // Text parameters must end with a NUL: copy those that are views.
    std::vector<std::string> texts;
    // The pointers put into values point into these strings. Without the reserve, a growing vector
    // would move them and leave earlier pointers dangling, above all for short strings stored
    // inside the object.
    texts.reserve(params.size());
    for (std::size_t i = 0; i < params.size(); ++i)
        if (params[i].value && !params[i].binary) {
            texts.emplace_back(*params[i].value);
            values[i] = texts.back().c_str();
        }
    // The null type list lets the server infer the parameter types. The last 0 asks for text
    // results, which is why callers compare with "t" or "0" and parse numbers from strings.
    return result(PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), 0));
}

} // namespace

bool is_uri(std::string_view text) {
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

// Checks the text without connecting, so a URI that passes may still lead nowhere.
std::optional<std::string> uri_problem(const std::string& uri) {
    if (!is_uri(uri)) return "a store is a postgresql:// connection URI";
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
        std::string why = error ? error : "it does not parse";
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        return "the connection URI is not valid: " + why;
    }
    std::optional<std::string> problem;
    // libpq lists its known options whether given or not, with a null value for those left out.
    // Going through the parsed list finds a password written as user:password@ as well as one
    // given as ?password=.
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0')
            problem = "the connection URI holds a password: put it in the file PGPASSFILE names "
                      "(or ~/.pgpass) or in the connection service file, never in service.ini";
    PQconninfoFree(options);
    return problem;
}

// A lease that was moved from, discarded or left without a connection by a failed reconnect holds
// null and has nothing to return.
lease::~lease() {
    if (conn_ != nullptr) owner_->give_back(conn_);
}

void lease::discard() {
    PQfinish(conn_);
    conn_ = nullptr;
}

// Replaces a stale idle connection, at most once per lease. A status still OK means the server
// answered and refused the statement, so repeating it would not help. Once a statement has run, a
// new connection would lack the transaction or other state that it set up, so the error goes to
// the caller instead.
bool lease::retry_on_fresh() {
    if (!reused_ || used_ || PQstatus(conn_) == CONNECTION_OK) return false;
    PQfinish(conn_);
    // Cleared before connect(), which may throw: the destructor would otherwise hand a freed
    // connection back to the pool.
    conn_ = nullptr;
    conn_ = owner_->connect();
    reused_ = false;
    return true;
}

result lease::run(const char* sql, const std::vector<param>& params, ExecStatusType expected) {
    result r = execute(conn_, sql, params);
    if ((!r || PQresultStatus(r.get()) != expected) && retry_on_fresh())
        r = execute(conn_, sql, params);
    // Set even when the statement failed, so that a later call on this lease cannot switch
    // connections.
    used_ = true;
    if (!r || PQresultStatus(r.get()) != expected)
        throw store_unavailable(message_of(conn_, r.get()));
    return r;
}

std::optional<result> lease::run_unless_duplicate(const char* sql, const std::vector<param>& params,
                                                  ExecStatusType expected) {
    result r = execute(conn_, sql, params);
    if ((!r || PQresultStatus(r.get()) != expected) && retry_on_fresh())
        r = execute(conn_, sql, params);
    used_ = true;
    if (r && PQresultStatus(r.get()) == expected) return r;
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    // 23505 is the SQLSTATE for a unique violation. Inside a transaction block the server has by
    // then aborted the transaction, so a caller there must roll back before going on.
    if (state != nullptr && std::strcmp(state, "23505") == 0) return std::nullopt;
    throw store_unavailable(message_of(conn_, r.get()));
}

// PQexec takes several statements separated by semicolons, which PQexecParams refuses. It stops at
// the first error and returns the last result, so a script must end in a statement that returns no
// rows.
void lease::script(const char* sql) {
    result r(PQexec(conn_, sql));
    if ((!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) && retry_on_fresh())
        r.reset(PQexec(conn_, sql));
    used_ = true;
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        throw store_unavailable(message_of(conn_, r.get()));
}

// Starts a query and returns before its rows are read. The caller then calls next_row() until it
// gives nothing; until then the connection can run no other statement.
void lease::stream(const char* sql, const std::vector<param>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    std::vector<std::string> texts;
    texts.reserve(params.size());
    for (const auto& p : params) {
        texts.emplace_back(p.value ? *p.value : std::string_view());
        values.push_back(p.value ? texts.back().c_str() : nullptr);
        lengths.push_back(p.value ? static_cast<int>(p.value->size()) : 0);
        formats.push_back(p.binary ? 1 : 0);
    }
    // Rows in binary: a chunk comes as its bytes, not as hex text twice its size.
    auto send = [&] {
        // Single-row mode has to be chosen after sending and before the first PQgetResult;
        // otherwise libpq would gather the whole result in memory.
        return PQsendQueryParams(conn_, sql, static_cast<int>(params.size()), nullptr,
                                 values.data(), lengths.data(), formats.data(), 1) == 1 &&
               PQsetSingleRowMode(conn_) == 1;
    };
    // A dropped connection may show only once the answer is read: the
    // first statement of a reused one is checked before streaming.
    if (reused_ && !used_) {
        result alive(PQexec(conn_, "SELECT 1"));
        // A successful reconnect needs no second probe, since connect() has already run the
        // session statements on the new connection.
        if ((!alive || PQresultStatus(alive.get()) != PGRES_TUPLES_OK) && !retry_on_fresh())
            throw store_unavailable(message_of(conn_, alive.get()));
    }
    used_ = true;
    if (!send()) throw store_unavailable(message_of(conn_));
}

// In single-row mode each row comes as a result of its own, followed by an empty PGRES_TUPLES_OK.
// A query without rows gives that one at once, so the first call already returns nothing.
std::optional<result> lease::next_row() {
    result r(PQgetResult(conn_));
    if (!r) return std::nullopt;
    switch (PQresultStatus(r.get())) {
    case PGRES_SINGLE_TUPLE:
        return r;
    case PGRES_TUPLES_OK:
        // The end of the rows; the result after it is the end of the query.
        while (result rest{PQgetResult(conn_)}) {
        }
        return std::nullopt;
    default: {
        const std::string why = message_of(conn_, r.get());
        // libpq takes no new command until PQgetResult has returned null. Reading to that point
        // lets the connection go back to the pool if it is still sound.
        while (result rest{PQgetResult(conn_)}) {
        }
        throw store_unavailable(why);
    }
    }
}

// Reports failure by returning false, also when the connection broke, so callers must check it.
bool lease::commit() {
    result r(PQexec(conn_, "COMMIT"));
    // A transaction that failed earlier answers COMMIT with ROLLBACK.
    return r && PQresultStatus(r.get()) == PGRES_COMMAND_OK &&
           std::strcmp(PQcmdStatus(r.get()), "COMMIT") == 0;
}

pool::pool(std::string uri, std::string session)
    : uri_(std::move(uri)), session_(std::move(session)) {}

// Closes the idle connections. Leases point back to the pool and must end before it does.
pool::~pool() {
    for (PGconn* c : idle_) PQfinish(c);
}

// Prefers the connection returned last. PQstatus tells what the client last knew and does not ask
// the server, so such a lease is marked reused and may reconnect on its first statement.
// Connecting happens after the lock is released, so a slow server does not block threads that
// could use an idle connection.
lease pool::take() {
    {
        std::lock_guard lock(mutex_);
        while (!idle_.empty()) {
            PGconn* c = idle_.back();
            idle_.pop_back();
            if (PQstatus(c) == CONNECTION_OK) return lease(*this, c, true);
            PQfinish(c);
        }
    }
    return lease(*this, connect(), false);
}

PGconn* pool::connect() {
    // A database that does not answer is an outage, not a wait.
    const char* keywords[] = {"connect_timeout", "application_name", "dbname", nullptr};
    const char* values[] = {"5", "kestrane-service", uri_.c_str(), nullptr};
    // The 1 makes libpq expand the URI given as dbname. As it comes last in the list, a
    // connect_timeout or application_name in the URI replaces the value set here.
    PGconn* c = PQconnectdbParams(keywords, values, 1);
    if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
        const std::string why = message_of(c);
        PQfinish(c);
        throw store_unavailable(why);
    }
    result r(PQexec(c, session_.c_str()));
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        const std::string why = message_of(c, r.get());
        PQfinish(c);
        throw store_unavailable(why);
    }
    return c;
}

// Every lease that still has its connection ends here, also when an exception unwinds it. Callers
// rely on this to undo an unfinished transaction without sending ROLLBACK themselves.
void pool::give_back(PGconn* conn) {
    // Broken, busy or inside a transaction (an abandoned download): closed,
    // which also ends the transaction on the server.
    if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE) {
        PQfinish(conn);
        return;
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(conn);
}

std::string pool::where() const {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri_.c_str(), &error);
    PQfreemem(error);
    std::string host = "local", db = "-";
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (o->val == nullptr || *o->val == '\0') continue;
        if (std::strcmp(o->keyword, "host") == 0) host = o->val;
        if (std::strcmp(o->keyword, "dbname") == 0) db = o->val;
    }
    PQconninfoFree(options);
    return "postgresql " + host + "/" + db;
}

} // namespace kestrane::service::pg
