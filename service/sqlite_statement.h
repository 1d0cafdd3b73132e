// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// sqlite_statement - one prepared SQLite statement for a scope, with text
// bound by copy. Prepared on a missing database (or with bad SQL) it holds
// nothing (`s` is null), so that callers treat a store they cannot open as
// one that knows nothing.
#pragma once

#include <sqlite3.h>
#include <string>

namespace kestrane::service {

struct sqlite_statement {
    sqlite3_stmt* s = nullptr;
    sqlite_statement(sqlite3* db, const char* sql) {
        if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
    }
    ~sqlite_statement() { sqlite3_finalize(s); }
    sqlite_statement(const sqlite_statement&) = delete;
    sqlite_statement& operator=(const sqlite_statement&) = delete;
    void text(int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    std::string column(int i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
        return t ? t : "";
    }
};

} // namespace kestrane::service
