// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "transfer_journal.h"

#include "base/session.h"
#include "connections/tcp_socket.h"
#include "dispatch.h"
#include "journal/recorder.h"
#include "kestrane.h"
#include "platform/files.h"
#include "platform/program_path.h"
#include "platform/sockets.h"
#include "reporting.h"
#include "shown_text.h"

#include <functional>

namespace kestrane {

namespace {

// The keyrings' folder may not be there yet before the first transfer: the
// key manager makes its last level later, the journal needs it now.
void make_folders(const std::string& folder) {
    // Starting at index 1 skips a leading slash, which would give an empty name. Parents come
    // before children: "/a/b/" makes "/a" and then "/a/b", while "/a/b" makes only "/a", since
    // what follows the last slash is left out.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        platform::create_folder(folder.substr(0, slash));
}

journal::recorder* active() noexcept {
    return journal::recorder::active();
}

} // namespace

void describe_service(journal::entry& row, bool is_upload) {
    const int method = ini().Comm_Method;
    if (method == KESTRANE_METHOD_TCPIP) {
        std::string host;
        int port = 0;
        const char* text = is_upload ? ini().TCPHost : ini().TCPHost_dnld;
        // Text that does not split is taken whole as the host. A port still 0 is then looked up in
        // the system's list of services, and the built-in port is used when that gives nothing
        // above 0.
        if (!split_host_port(text, host, port)) host = text;
        if (port == 0) {
            const int listed = platform::service_port("kestrane");
            port = listed > 0 ? listed : tcp_socket::kestrane_port;
        }
        row.service_host = host;
        // A method that is neither of these two leaves both service fields as they were.
        row.service_port = port;
    } else if (method == KESTRANE_METHOD_DIALUP) {
        row.service_host = is_upload ? comstate().COMdial : comstate().COMdial_dnld;
        row.service_port = comstate().COMport;
    }
}

namespace {

// KESTRANE_DONE overrides whatever the exchanges put in the row. Otherwise refused, unknown and
// cancelled survive and anything else becomes failed: an upload marked unknown that ends with 0
// stays unknown. The pointer may lead into row.state, so it is good only while that string is
// unchanged.
const char* final_state(const journal::entry& row, int result) {
    if (result == KESTRANE_DONE) return journal::state_accepted;
    const std::string& s = row.state;
    if (s == journal::state_refused || s == journal::state_unknown || s == journal::state_cancelled)
        return s.c_str();
    return journal::state_failed;
}

} // namespace

// Worked out anew on each call from the public keyring's path, for writing and reading alike, so
// both follow a change of that path.
std::string journal_folder() {
    const std::string rings = pgpkm().pubring;
    const std::string folder = platform::folder_of(rings);
    return folder.empty() ? platform::keyring_folder() : folder;
}

int journaled_transfer(const char* file, const char* local_path, bool is_upload,
                       const std::function<int()>& transfer) {
    std::unique_ptr<journal::recorder> record;
    // Nothing that fails while the row is prepared may stop the transfer: the exception ends here
    // and the transfer runs unrecorded.
    try {
        journal::entry start;
        start.program = platform::program_name();
        start.direction = is_upload ? journal::direction_upload : journal::direction_download;
        start.file = file != nullptr ? file : "";
        start.local_path = local_path != nullptr ? local_path : "";
        start.method = method_name(ini().Comm_Method);
        describe_service(start, is_upload);
        start.agency = is_upload ? ini().Entity : ini().Entity_dnld;
        if (is_upload) {
            start.filer_id = ini().FilerID;
            start.super_id = ini().SuperID;
            start.md5 = ini().md5_digest;
        }
        std::string notice;
        const std::string folder = journal_folder();
        make_folders(folder);
        record = std::make_unique<journal::recorder>(folder, std::move(start), notice);
        if (!notice.empty()) report_message(notice.c_str(), step_level);
    } catch (...) {
        // The recorder may already exist when reporting the notice throws, so it is dropped
        // explicitly.
        record.reset();
    }
    // Outside both try blocks, so an exception of the transfer reaches the caller, and finish is
    // then not called.
    const int result = transfer();
    if (record) {
        // A copy of its own, because final_state may return a pointer into the very row that
        // finish is given.
        std::string state;
        try {
            state = final_state(record->row(), result);
        } catch (...) {
            state = journal::state_failed;
        }
        record->finish(result, state.c_str());
    }
    return result;
}

void journal_service(const std::string& user_id, const std::string& fingerprint) {
    if (journal::recorder* r = active()) {
        try {
            // The user id passes through shown_text, but the fingerprint is stored as it is, since
            // the journal_..._receipts_from lookups search by it.
            r->row().service_user = shown_text(user_id);
            r->row().service_fingerprint = fingerprint;
        } catch (...) {
        }
    }
}

void journal_request_sent(const std::string& sha256, std::int64_t bytes, std::int64_t sent) {
    journal::recorder* r = active();
    if (r == nullptr) return;
    try {
        r->row().bytes_sent = sent;
        if (r->row().direction == journal::direction_upload) {
            r->row().sha256 = sha256;
            r->row().size = bytes;
            // Set before upload_exchange waits for the verdict, and saved below, so a conversation
            // that breaks off there leaves a row saying unknown rather than failed.
            r->row().state = journal::state_unknown;
        }
    } catch (...) {
    }
    // Outside the try, so the row is saved even when one of the assignments threw.
    r->save();
}

void journal_verdict(const std::string& line, bool accepted, bool understood,
                     const std::string& receipt_id) {
    // An accepted verdict does not touch the state: an upload stays unknown from
    // journal_request_sent until final_state sees KESTRANE_DONE. A receipt that fails its check
    // after "ACCEPTED" therefore does not end as accepted.
    journal::recorder* r = active();
    if (r == nullptr) return;
    try {
        // The verdict and the receipt number come from the service unproven.
        r->row().verdict = shown_text(line);
        // An answer that is neither leaves the agency's answer unknown.
        if (!accepted && understood) r->row().state = journal::state_refused;
        if (!understood && r->row().direction == journal::direction_upload)
            r->row().state = journal::state_unknown;
        // The receipt number the verdict names, until a signed receipt names it.
        if (accepted && r->row().direction == journal::direction_upload)
            r->row().receipt_id = shown_text(receipt_id);
    } catch (...) {
    }
    r->save();
}

void journal_receipt(const std::string& receipt_id, const std::string& text, bool proven) {
    journal::recorder* r = active();
    if (r == nullptr) return;
    try {
        // Replaces the number journal_verdict took from the verdict line.
        r->row().receipt_id = shown_text(receipt_id);
        // A proven receipt is kept byte for byte, so that it verifies again;
        // one that proves nothing is only shown.
        r->row().receipt = proven ? text : shown_text(text);
        // A receipt that does not prove the filing leaves the agency's answer unknown.
        if (!proven) r->row().state = journal::state_unknown;
    } catch (...) {
    }
    r->save();
}

// The state lasts to the end of the transfer, because final_state passes cancelled through unless
// the result is KESTRANE_DONE.
void journal_cancelled() {
    // Once the request went out whole the agency may hold the filing, cancelled or not.
    if (journal::recorder* r = active(); r != nullptr && r->row().state != journal::state_unknown)
        r->row().state = journal::state_cancelled;
}

void journal_bytes_received(std::int64_t bytes) {
    // Replaces the earlier value instead of adding to it, so the caller passes the total so far.
    if (journal::recorder* r = active()) r->row().bytes_received = bytes;
}

void journal_content(const std::string& sha256, std::int64_t size) {
    if (journal::recorder* r = active()) {
        try {
            r->row().sha256 = sha256;
            r->row().size = size;
        } catch (...) {
        }
    }
}

namespace {

// What `ask` says of the journal; false when there is none to read.
bool journal_says(const std::function<bool(journal::database&)>& ask) {
    // A journal that cannot be opened and a query that throws both read as false, and the notice
    // is not shown: a caller cannot tell "no" from "could not look".
    try {
        std::string notice;
        auto db = journal::recorder::open_for_reading(journal_folder(), notice);
        return db && ask(*db);
    } catch (...) {
        return false;
    }
}

} // namespace

upload_receipt_memory journal_upload_receipts_from(const std::string& fingerprint) {
    upload_receipt_memory memory;
    // The result is not needed: on failure `memory` keeps what was set before it, false for both
    // at first.
    journal_says([&](journal::database& db) {
        memory.receipts = db.has_receipt_from(fingerprint, journal::direction_upload);
        // The second query is made only when the first found receipts. It looks at proven ones
        // alone, so request_id can be false while receipts is true.
        memory.request_id =
            memory.receipts &&
            db.has_proven_receipt_with(fingerprint, journal::direction_upload, "\nRequestID: ");
        return true;
    });
    return memory;
}

bool journal_has_download_receipts_from(const std::string& fingerprint) {
    return journal_says([&](journal::database& db) {
        return db.has_proven_receipt_with(fingerprint, journal::direction_download, "\nDownload: ");
    });
}

} // namespace kestrane
