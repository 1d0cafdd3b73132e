// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "receipt.h"

#include "channel.h"
#include "line_splitter.h"
#include "rnp_handles.h"
#include "sqlite_statement.h"
#include "utc_time.h"

#include <cctype>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace kestrane::service {

// Builds the texts of upload and download receipts, signs and sends them, and keeps a book of the
// upload receipts given. receipt_body leaves out the request's identifier, so the same text can be
// kept in the book and bound by bound_receipt to a later request; signing has to follow that
// binding, as the line is part of the signed text. The book's methods share one SQLite handle that
// the constructor sets up, and a statement that cannot be prepared yields no receipt from find and
// false from add.
std::string receipt_body(const receipt_details& d) {
    std::string text = "Receipt: " + d.receipt + "\nService: " + d.service +
                       "\nAgency: " + d.agency + "\nFilerID: " + d.filer_id + "\n";
    if (!d.super_id.empty()) text += "SuperID: " + d.super_id + "\n";
    text += "Received: " + d.received + "\nBytes: " + std::to_string(d.bytes) +
            "\nSHA-256: " + d.sha256 + "\n";
    // The filer's MD5 is of the file as it was; the service can vouch for it
    // only where the filing arrived byte for byte as that file.
    const auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Only the claim is lowered, so `stored_md5` has to be in lower case already. A claim of
    // "AB12" matches a stored "ab12"; one that differs appears below as Filer-MD5 alone, with no
    // MD5 line.
    if (!d.claimed_md5.empty() && lower(d.claimed_md5) == d.stored_md5)
        text += "MD5: " + d.stored_md5 + "\n";
    if (!d.claimed_md5.empty()) text += "Filer-MD5: " + d.claimed_md5 + "\n";
    text += "Digests: Bytes, SHA-256 and MD5 are of the filing as stored (the request body "
            "without its closing empty line); Filer-MD5 is the filer's claim\n";
    return text;
}

std::string bound_receipt(const std::string& body, const std::string& request_id) {
    // The body must end with a line feed, as receipt_body's does, or the identifier would run on
    // from its last line.
    return request_id.empty() ? body : body + "RequestID: " + request_id + "\n";
}

std::string download_receipt_body(const download_details& d) {
    return "Download: " + d.file + "\nService: " + d.service + "\nAgency: " + d.agency +
           "\nFilerID: " + d.filer_id + "\nRequestID: " + d.request_id + "\nSent: " + d.sent +
           "\nBytes: " + std::to_string(d.bytes) + "\nSHA-256: " + d.sha256 + "\n";
}

std::string clear_sign(rnp_ffi_t ffi, const std::string& signer_fingerprint,
                       const std::string& text) {
    auto check = [](rnp_result_t rc, const char* what) {
        if (rc != RNP_SUCCESS)
            throw std::runtime_error(std::string("signing the receipt: ") + what + " failed");
    };
    rnp_key_handle_t key_raw = nullptr;
    check(rnp_locate_key(ffi, "fingerprint", signer_fingerprint.c_str(), &key_raw),
          "finding the key");
    // The lookup can succeed and still give a null handle when the ring lacks the key, so the
    // result code alone is not enough.
    if (key_raw == nullptr) throw std::runtime_error("signing the receipt: no service key");
    key_ptr key(key_raw);
    rnp_input_t in_raw = nullptr;
    // The last argument tells the library not to copy: `text` has to stay in place until the
    // signing has run.
    check(rnp_input_from_memory(&in_raw, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                false),
          "reading the text");
    input_ptr in(in_raw);
    rnp_output_t out_raw = nullptr;
    check(rnp_output_to_memory(&out_raw, 0), "opening the output");
    output_ptr out(out_raw);
    rnp_op_sign_t op = nullptr;
    check(rnp_op_sign_cleartext_create(&op, ffi, in.get(), out.get()), "starting");
    // Declared after the key, input and output, so it is destroyed first, while what the operation
    // refers to still exists; it also covers a throw from the checks below.
    struct op_guard {
        rnp_op_sign_t op;
        ~op_guard() { rnp_op_sign_destroy(op); }
    } guard{op};
    check(rnp_op_sign_set_hash(op, "SHA256"), "choosing the hash");
    check(rnp_op_sign_add_signature(op, key.get(), nullptr), "adding the signature");
    check(rnp_op_sign_execute(op), "signing");
    uint8_t* data = nullptr;
    size_t size = 0;
    // With false the buffer still belongs to the output: it must not be freed here, and is valid
    // only while `out` lives.
    check(rnp_output_memory_get_buf(out.get(), &data, &size, false), "reading the output");
    std::string signed_text;
    // Turns "a\r\nb\r\n" into "a\nb\n". A cleartext signature is computed over CRLF line ends
    // whichever are sent, so this change of line ends does not break it.
    for (size_t i = 0; i < size; ++i)
        if (data[i] != '\r') signed_text += static_cast<char>(data[i]);
    return signed_text;
}

void send_receipt(channel& line, const std::string& signed_text) {
    // A client that reads only the verdict may close at once: the filing is
    // stored and answered, so a line that ends here ends nothing that matters.
    try {
        // The first line that fails ends the loop, and the rest is not tried. Exceptions other
        // than the two caught here still reach the caller.
        for_each_line(signed_text, [&](std::string_view text) { line.write_line(text); });
    } catch (const channel_error&) {
    } catch (const channel_timeout&) {
    }
}

std::string utc_stamp() {
    return utc_text(std::time(nullptr));
}

namespace {} // namespace

receipt_book::receipt_book(const std::filesystem::path& service_dir) {
    const std::string path = (service_dir / "receipts.db").string();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // A failed open usually still hands back a handle that has to be closed; closing a null
        // one does nothing.
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Set before the setup, which may itself meet a lock held by another connection; a locked
    // database is then retried for up to ten seconds.
    sqlite3_busy_timeout(db_, 10000);
    const char* setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                        "CREATE TABLE IF NOT EXISTS receipts (receipt TEXT PRIMARY KEY,"
                        " filer_id TEXT NOT NULL, agency TEXT NOT NULL, sha256 TEXT NOT NULL,"
                        " super_id TEXT NOT NULL, accepted INTEGER NOT NULL,"
                        " body TEXT NOT NULL);"
                        "CREATE INDEX IF NOT EXISTS receipts_by_filing"
                        " ON receipts (sha256, filer_id, agency, super_id);";
    if (sqlite3_exec(db_, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

receipt_book::~receipt_book() {
    sqlite3_close(db_);
}

std::optional<known_receipt> receipt_book::find(const filing_identity& id,
                                                std::chrono::seconds within) {
    // Takes the oldest match in the window: with receipts from day 1 and day 5 both inside it, day
    // 1 answers. `super_id` is compared too, so the same file under another one is a different
    // filing.
    sqlite_statement q(db_, "SELECT receipt, body FROM receipts WHERE sha256 = ?1 AND filer_id = ?2"
                            " AND agency = ?3 AND super_id = ?4 AND accepted >= ?5"
                            " ORDER BY accepted LIMIT 1");
    if (q.s == nullptr) return std::nullopt;
    q.text(1, id.sha256);
    q.text(2, id.filer_id);
    q.text(3, id.agency);
    q.text(4, id.super_id);
    sqlite3_bind_int64(q.s, 5, static_cast<sqlite3_int64>(std::time(nullptr) - within.count()));
    // An error or a lock that outlasts the wait looks the same to the caller as no earlier
    // receipt.
    if (sqlite3_step(q.s) != SQLITE_ROW) return std::nullopt;
    known_receipt r;
    // The column text belongs to the statement, so it is copied into strings before `q` goes.
    r.receipt = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
    r.body = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 1));
    return r;
}

bool receipt_book::add(const filing_identity& id, const known_receipt& r) {
    // Only the receipt number is unique. A number already present makes the insert fail and return
    // false, while a second row for the same filing is accepted; callers that want one receipt per
    // filing have to ask find first.
    sqlite_statement q(
        db_, "INSERT INTO receipts (receipt, filer_id, agency, sha256, super_id, accepted,"
             " body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (q.s == nullptr) return false;
    q.text(1, r.receipt);
    q.text(2, id.filer_id);
    q.text(3, id.agency);
    q.text(4, id.sha256);
    q.text(5, id.super_id);
    sqlite3_bind_int64(q.s, 6, static_cast<sqlite3_int64>(std::time(nullptr)));
    q.text(7, r.body);
    return sqlite3_step(q.s) == SQLITE_DONE;
}

} // namespace kestrane::service
