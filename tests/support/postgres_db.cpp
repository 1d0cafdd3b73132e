// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "postgres_db.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <libpq-fe.h>
#include <map>
#include <unistd.h>

namespace kestrane::test {

namespace {

// Gives each test a PostgreSQL database of its own, working from key=value lines that the server
// fixture leaves in an "env" file. This function reads that file afresh on each call, splitting at
// the first '=', so "a=b=c" gives "b=c" for "a"; the environment variable wins over the built-in
// folder, and a missing folder or file gives an empty map. make_test_database turns the map into
// URIs and creates the database through run_sql.
std::map<std::string, std::string> fixture_state() {
    std::map<std::string, std::string> values;
    const char* state = std::getenv("KESTRANE_TEST_PG_STATE");
#ifdef KESTRANE_TEST_PG_STATE_DEFAULT
    if (state == nullptr) state = KESTRANE_TEST_PG_STATE_DEFAULT;
#endif
    if (state == nullptr) return values;
    std::ifstream in(std::string(state) + "/env");
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// The empty host part after "//" leaves the server to the host parameter, here the socket folder.
// A state without "socket" or "user" makes at() throw std::out_of_range.
std::string uri_of(const std::map<std::string, std::string>& state, const std::string& db) {
    return "postgresql:///" + db + "?host=" + state.at("socket") + "&user=" + state.at("user");
}

} // namespace

std::optional<std::string> run_sql(const std::string& uri, const std::string& sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    std::optional<std::string> error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* r = PQexec(conn, sql.c_str());
        const auto status = PQresultStatus(r);
        // The message is copied into a string here, since PQclear frees the result that owns it.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            error = PQresultErrorMessage(r);
        PQclear(r);
    }
    PQfinish(conn);
    return error;
}

test_database make_test_database(const std::string& name) {
    const auto state = fixture_state();
    test_database none;
    if (state.empty()) {
        none.skip = "no PostgreSQL fixture (KESTRANE_TEST_PG_STATE unset or its server did not "
                    "start)";
        return none;
    }
    if (const auto skip = state.find("skip"); skip != state.end()) {
        none.skip = skip->second;
        return none;
    }
    static std::atomic<unsigned> count{0};
    std::string db = "t" + std::to_string(::getpid()) + "_" + std::to_string(count++) + "_";
    // The process id and counter keep names apart between processes and calls. In process 4242 the
    // first call with "Key-Ring" gives "t4242_0_key_ring". Lower case matters because the unquoted
    // SQL name is folded while the URI name is not, and 60 characters stay within PostgreSQL's
    // 63-byte identifier limit.
    for (const unsigned char c : name)
        if (db.size() < 60) db += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '_';
    const std::string admin = uri_of(state, "postgres");
    // Sent one by one, since neither statement may run inside a transaction and PQexec wraps
    // several in one. The drop clears a leftover from an earlier process with the same id.
    for (const std::string& sql :
         {"DROP DATABASE IF EXISTS " + db + " WITH (FORCE)", "CREATE DATABASE " + db})
        if (auto error = run_sql(admin, sql)) {
            none.skip = *error;
            return none;
        }
    return {uri_of(state, db), {}, db, admin};
}

std::string postgres_bin() {
    const auto state = fixture_state();
    const auto bin = state.find("bin");
    return bin == state.end() ? "/usr/lib/postgresql/15/bin" : bin->second;
}

std::string postgres_data() {
    const auto state = fixture_state();
    const auto data = state.find("data");
    return data == state.end() ? std::string() : data->second;
}

} // namespace kestrane::test
