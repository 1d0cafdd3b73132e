// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The exported functions over the filing journal and the signed receipts.
#include "base/session.h"
#include "engine/dispatch.h"
#include "engine/filing_check.h"
#include "engine/receipt.h"
#include "engine/transfer_journal.h"
#include "journal/recorder.h"
#include "kestrane.h"

#include <cstring>

namespace {

using namespace kestrane;

// Null and a zero-length string count alike, so a host may pass either one for a filter it does
// not want to apply.
bool empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// Lends rather than copies: the text pointers in the view point into the strings of `r`, so they
// hold only while that entry lives unchanged. A visitor that wants to keep a text must copy it
// before it returns.
kestrane_journal_entry view_of(const journal::entry& r) {
    kestrane_journal_entry e{};
    e.id = r.id;
    e.started = r.started.c_str();
    e.ended = r.ended.c_str();
    e.program = r.program.c_str();
    e.direction = r.direction.c_str();
    e.file = r.file.c_str();
    e.local_path = r.local_path.c_str();
    e.size = r.size;
    e.sha256 = r.sha256.c_str();
    e.md5 = r.md5.c_str();
    e.method = r.method.c_str();
    e.service_host = r.service_host.c_str();
    e.service_port = r.service_port;
    e.agency = r.agency.c_str();
    e.filer_id = r.filer_id.c_str();
    e.super_id = r.super_id.c_str();
    e.service_user = r.service_user.c_str();
    e.service_fingerprint = r.service_fingerprint.c_str();
    e.verdict = r.verdict.c_str();
    e.receipt_id = r.receipt_id.c_str();
    e.receipt = r.receipt.c_str();
    e.result = r.result;
    e.bytes_sent = r.bytes_sent;
    e.bytes_received = r.bytes_received;
    e.transcript = r.transcript.c_str();
    e.state = r.state.c_str();
    return e;
}

// "2026-12-18T18:41:25Z" as "2026-12-18 18:41 UTC".
std::string readable_time(const std::string& iso) {
    // Sixteen characters are the least the two cuts below need, as the second takes five from
    // position 11. A shorter time, or one without a T at position 10, goes back as it came;
    // otherwise the seconds are dropped.
    if (iso.size() < 16 || iso[10] != 'T') return iso;
    return iso.substr(0, 10) + " " + iso.substr(11, 5) + " UTC";
}

void copy_cut(char* buffer, int32_t size, const std::string& text) {
    if (buffer == nullptr || size <= 0) return;
    // One byte stays reserved for the terminator: with size 8, "accepted" gives n = 7 and the
    // buffer ends up holding "accepte". The check above keeps size - 1 from going negative before
    // the cast.
    const std::size_t n = std::min(static_cast<std::size_t>(size - 1), text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

extern "C" {

// Returns the number of rows visited, or -1 when the journal cannot be opened or something throws.
// Without a visitor the matching rows are only counted.
KESTRANE_API int32_t kestrane_journal_list(const char* agency, const char* state,
                                           const char* receipt_id, int32_t limit,
                                           kestrane_journal_visitor visit, void* context) noexcept {
    try {
        std::string notice;
        auto db = journal::recorder::open_for_reading(journal_folder(), notice);
        if (!db) return -1;
        journal::query q;
        q.agency = empty(agency) ? "" : agency;
        q.state = empty(state) ? "" : state;
        q.receipt_id = empty(receipt_id) ? "" : receipt_id;
        // A negative limit is passed on as 0, so both mean the same to the query.
        q.limit = limit > 0 ? limit : 0;
        int32_t visited = 0;
        for (const journal::entry& row : db->list(q)) {
            // Counted before the visitor runs, so the row at which it stops is included: a visitor
            // that returns non-zero on the third row gives 3.
            ++visited;
            const kestrane_journal_entry view = view_of(row);
            if (visit != nullptr && visit(context, &view) != 0) break;
        }
        return visited;
    } catch (...) {
        return -1;
    }
}

KESTRANE_API int16_t kestrane_prior_upload(const char* file, char* text, int32_t size) noexcept {
    try {
        // Emptied before anything can fail, so that a result of KESTRANE_PRIOR_NONE, after a throw
        // too, leaves no earlier text for the host to show.
        copy_cut(text, size, "");
        const int method = ini().Comm_Method;
        if (empty(file) || (method != KESTRANE_METHOD_TCPIP && method != KESTRANE_METHOD_DIALUP))
            return KESTRANE_PRIOR_NONE;
        journal::entry where;
        // The entry is never stored; it only carries the service's host and port into the key
        // below.
        describe_service(where, true);
        journal::filing_key key;
        // The same look as the upload's own, which it then need not repeat.
        const auto look = look_at_filing(file, false, false);
        // A filing that cannot be looked at leaves the hash empty, and the check below then ends
        // the search before the journal is opened.
        key.sha256 = look ? look->sha256 : std::string();
        key.agency = ini().Entity;
        key.filer_id = ini().FilerID;
        key.super_id = ini().SuperID;
        key.method = method_name(method);
        key.service_host = where.service_host;
        key.service_port = where.service_port;
        if (key.sha256.empty()) return KESTRANE_PRIOR_NONE;
        std::string notice;
        auto db = journal::recorder::open_for_reading(journal_folder(), notice);
        if (!db) return KESTRANE_PRIOR_NONE;
        // Accepted is asked for before unknown, so a filing that was accepted once is reported as
        // accepted even if the answer to another upload of it was lost.
        if (const auto row = db->latest(key, journal::state_accepted)) {
            // An entry without an end time is dated by its start.
            const std::string when = readable_time(row->ended.empty() ? row->started : row->ended);
            const std::string receipt =
                row->receipt_id.empty() ? "an unnumbered filing" : row->receipt_id;
            copy_cut(text, size,
                     "This filing was accepted on " + when + " as " + receipt + ". Send it again?");
            return KESTRANE_PRIOR_ACCEPTED;
        }
        if (db->latest(key, journal::state_unknown)) {
            copy_cut(text, size,
                     "The answer to the last upload of this filing was lost; sending it again is "
                     "safe with services that recognise repeated filings");
            return KESTRANE_PRIOR_UNKNOWN;
        }
        return KESTRANE_PRIOR_NONE;
    } catch (...) {
        return KESTRANE_PRIOR_NONE;
    }
}

KESTRANE_API void kestrane_set_require_receipt(int32_t require) noexcept {
    set_require_receipt(require != 0);
}

KESTRANE_API int16_t kestrane_verify_receipt(const char* path) noexcept {
    try {
        // Zero stands for an empty path and for a failure that throws; otherwise the result is
        // that of the receipt check itself.
        if (empty(path)) return 0;
        return static_cast<int16_t>(verify_saved_receipt(path));
    } catch (...) {
        return 0;
    }
}

} // extern "C"
