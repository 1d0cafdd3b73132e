// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "postgres_throttle.h"

#include "store.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace kestrane::service {

namespace {

// Selected by read, update, locked and remove_matching, and decoded by position in record_at, so a
// change of order here has to be made there too.
constexpr const char* columns = "failures, first_failure, locked_until, last_seen, next_lock_s";

// The enumerator's value is itself the character stored in the kind column, and key_at turns it
// back by casting the first byte. Changing an enumerator's value would leave the rows already
// stored unmatched.
std::string kind_text(attempt_key::kind k) {
    return std::string(1, static_cast<char>(k));
}

// libpq gives results as text, and an SQL NULL as an empty string, which reads as 0 here.
long long number_at(PGresult* r, int row, int column) {
    return std::atoll(PQgetvalue(r, row, column));
}

// `first` is the column where the record starts: 0 when only `columns` was selected, 3 when kind,
// filer and address come before it.
attempt_record record_at(PGresult* r, int row, int first) {
    attempt_record rec;
    rec.failures = static_cast<unsigned>(number_at(r, row, first));
    rec.first_failure = number_at(r, row, first + 1);
    rec.locked_until = number_at(r, row, first + 2);
    rec.last_seen = number_at(r, row, first + 3);
    rec.next_lock_s = number_at(r, row, first + 4);
    return rec;
}

attempt_key key_at(PGresult* r, int row) {
    return {static_cast<attempt_key::kind>(PQgetvalue(r, row, 0)[0]), PQgetvalue(r, row, 1),
            PQgetvalue(r, row, 2)};
}

std::vector<attempt_entry> entries_of(PGresult* r) {
    std::vector<attempt_entry> out;
    for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(key_at(r, i), record_at(r, i, 3));
    return out;
}

} // namespace

// The result runs parallel to `keys`, with a default record where no row exists. Nothing is
// locked, so the values may be out of date by the time the caller acts on them; update() reads
// them again under lock.
std::vector<attempt_record> postgres_attempt_store::read(const std::vector<attempt_key>& keys) {
    pg::lease db = pool_.take();
    std::vector<attempt_record> out;
    for (const auto& k : keys) {
        const auto r = db.run((std::string("SELECT ") + columns +
                               " FROM attempts WHERE kind = $1 AND filer = $2 AND address = $3")
                                  .c_str(),
                              {kind_text(k.what), k.filer, k.address});
        out.push_back(PQntuples(r.get()) == 0 ? attempt_record{} : record_at(r.get(), 0, 0));
    }
    return out;
}

// Reads, changes and writes back all keys in one transaction. `change` gets the records in the
// order of `keys` and must keep their number and positions, since they are matched to the keys by
// index afterwards. It runs while the rows are locked, so a slow one holds up other updates of the
// same keys.
void postgres_attempt_store::update(
    const std::vector<attempt_key>& keys,
    const std::function<void(std::vector<attempt_record>&)>& change) {
    pg::lease db = pool_.take();
    db.run("BEGIN", {}, PGRES_COMMAND_OK);
    // Rows are locked in one order whatever the order of `keys`.
    std::vector<std::size_t> order(keys.size());
    // Sorts indexes, not keys: for keys {b, a} the order is {1, 0}, so a is locked first yet still
    // lands in before[1]. Two updates locking shared rows in opposite orders could deadlock.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(keys[a].what, keys[a].filer, keys[a].address) <
               std::tie(keys[b].what, keys[b].filer, keys[b].address);
    });
    std::vector<attempt_record> before(keys.size());
    for (const std::size_t i : order) {
        const auto& k = keys[i];
        // FOR UPDATE can't lock a row that doesn't exist. Without this insert, two first failures
        // for one key could both start from nothing and one would be lost.
        db.run("INSERT INTO attempts (kind, filer, address) VALUES ($1, $2, $3)"
               " ON CONFLICT DO NOTHING",
               {kind_text(k.what), k.filer, k.address}, PGRES_COMMAND_OK);
        const auto r = db.run((std::string("SELECT ") + columns +
                               " FROM attempts WHERE kind = $1 AND filer = $2 AND address = $3"
                               " FOR UPDATE")
                                  .c_str(),
                              {kind_text(k.what), k.filer, k.address});
        before[i] = record_at(r.get(), 0, 0);
    }
    std::vector<attempt_record> after = before;
    change(after);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& k = keys[i];
        const attempt_record& a = after[i];
        // Also clears away the row inserted above when `change` left its record empty.
        if (a.empty()) {
            db.run("DELETE FROM attempts WHERE kind = $1 AND filer = $2 AND address = $3",
                   {kind_text(k.what), k.filer, k.address}, PGRES_COMMAND_OK);
        } else if (!(a == before[i])) {
            db.run("UPDATE attempts SET failures = $4, first_failure = $5, locked_until = $6,"
                   " last_seen = $7, next_lock_s = $8"
                   " WHERE kind = $1 AND filer = $2 AND address = $3",
                   {kind_text(k.what), k.filer, k.address, std::to_string(a.failures),
                    std::to_string(a.first_failure), std::to_string(a.locked_until),
                    std::to_string(a.last_seen), std::to_string(a.next_lock_s)},
                   PGRES_COMMAND_OK);
        }
    }
    if (!db.commit()) throw store_unavailable(pool_.where() + ": the throttle's update failed");
}

// A lock that ends exactly at `now` is over: locked_until 5000 is not listed at 5000. forget_quiet
// draws the line at the same point.
std::vector<attempt_entry> postgres_attempt_store::locked(epoch_ms now) {
    pg::lease db = pool_.take();
    const auto r = db.run((std::string("SELECT kind, filer, address, ") + columns +
                           " FROM attempts WHERE locked_until > $1 ORDER BY kind, filer, address")
                              .c_str(),
                          {std::to_string(now)});
    return entries_of(r.get());
}

// An empty argument lifts its condition, so two empty ones clear the whole table. RETURNING
// reports exactly the rows this statement deleted.
std::vector<attempt_entry> postgres_attempt_store::remove_matching(const std::string& filer,
                                                                   const std::string& address) {
    pg::lease db = pool_.take();
    const auto r = db.run((std::string("DELETE FROM attempts WHERE ($1 = '' OR filer = $1)"
                                       " AND ($2 = '' OR address = $2)"
                                       " RETURNING kind, filer, address, ") +
                           columns)
                              .c_str(),
                          {filer, address});
    return entries_of(r.get());
}

// A row must be both quiet and unlocked to go. With quiet_since 1000 and now 5000, last_seen 900
// is deleted if locked_until is 5000, but kept if it is 6000.
void postgres_attempt_store::forget_quiet(epoch_ms quiet_since, epoch_ms now) {
    pg::lease db = pool_.take();
    db.run("DELETE FROM attempts WHERE locked_until <= $2 AND last_seen < $1",
           {std::to_string(quiet_since), std::to_string(now)}, PGRES_COMMAND_OK);
}

// Returns 0 for an address with no row.
epoch_ms postgres_known_addresses::last_success(const std::string& filer_id,
                                                const std::string& address) {
    pg::lease db = pool_.take();
    const auto r =
        db.run("SELECT last_success FROM known_addresses WHERE filer = $1 AND address = $2",
               {filer_id, address});
    return PQntuples(r.get()) == 0 ? 0 : number_at(r.get(), 0, 0);
}

// With 1000 stored, a success at 86401000 writes nothing and one at 86401001 does. An earlier time
// never replaces a later one.
void postgres_known_addresses::remember(const std::string& filer_id, const std::string& address,
                                        epoch_ms when) {
    pg::lease db = pool_.take();
    // Written only when new or a day old, like the folder store.
    db.run("INSERT INTO known_addresses (filer, address, last_success) VALUES ($1, $2, $3)"
           " ON CONFLICT (filer, address) DO UPDATE SET last_success = EXCLUDED.last_success"
           " WHERE known_addresses.last_success < EXCLUDED.last_success - 86400000",
           {filer_id, address, std::to_string(when)}, PGRES_COMMAND_OK);
}

// The stored time can trail the latest success by up to a day, so an address may be dropped
// although it was used shortly after `before`.
void postgres_known_addresses::forget_before(epoch_ms before) {
    pg::lease db = pool_.take();
    db.run("DELETE FROM known_addresses WHERE last_success < $1", {std::to_string(before)},
           PGRES_COMMAND_OK);
}

} // namespace kestrane::service
