// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// postgres_db - a database of its own for one test, on the PostgreSQL server
// that the ctest fixture started for the run (postgres_server.sh). The
// fixture's state folder is KESTRANE_TEST_PG_STATE, else the build's own.
#pragma once

#include <optional>
#include <string>

namespace kestrane::test {

struct test_database {
    std::string uri;   // "postgresql:///NAME?host=SOCKET&user=kestrane"
    std::string skip;  // why there is none, when the server could not be had
    std::string name;  // NAME
    std::string admin; // the server's "postgres" database, for statements about NAME
};

// Makes a fresh, empty database named after `name` (made safe as an
// identifier) and returns its URI. Without a fixture server, `skip` says
// why; in CI that is a failure rather than a skip, decided by the caller.
test_database make_test_database(const std::string& name);

// Runs `sql` (no parameters: tests' own statements) on `uri`; the error
// text, or nothing when it succeeded.
std::optional<std::string> run_sql(const std::string& uri, const std::string& sql);

// The server's bin folder (pg_ctl and friends), from the fixture's state.
std::string postgres_bin();

// The fixture's cluster folder and socket folder.
std::string postgres_data();

} // namespace kestrane::test
