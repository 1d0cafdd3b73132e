// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// receipt - the signed receipt of an accepted upload, and the book of
// receipts by which a filing sent again is recognised and answered with its
// first receipt instead of being stored twice.
#pragma once

#include "sha256.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <rnp/rnp.h>
#include <string>

struct sqlite3;

namespace kestrane::service {

class channel;

// A running SHA-256 of the filing as it is stored.
using filing_digest = sha256_digest;

struct receipt_details {
    std::string receipt, service, agency, filer_id, super_id, received;
    std::size_t bytes = 0;
    std::string sha256;
    std::string stored_md5;  // the service's MD5 of the filing as stored
    std::string claimed_md5; // the request's "MD5": the filer's, of the file as given
};

// The signed text, without its "RequestID" line (which each answer adds,
// since a repeat answers a new request with the first receipt): "Receipt",
// "Service", "Agency", "FilerID", "SuperID" when given, "Received",
// "Bytes", "SHA-256", "MD5" when the filer's claim holds for the filing as
// stored, "Filer-MD5" when the filer claimed one, and "Digests".
std::string receipt_body(const receipt_details& d);

// `body` with the request's identifier as its last line, when it had one.
std::string bound_receipt(const std::string& body, const std::string& request_id);

// The signed text of a download receipt.
struct download_details {
    std::string file, service, agency, filer_id, request_id, sent;
    std::size_t bytes = 0;
    std::string sha256;
};
std::string download_receipt_body(const download_details& d);

// `text` clear-signed with `signer` (its secret part in `ffi`), armoured,
// lines ended by LF. Throws std::runtime_error when it cannot sign.
std::string clear_sign(rnp_ffi_t ffi, const std::string& signer_fingerprint,
                       const std::string& text);

// Sends a signed receipt line by line after the verdict; a line the client
// has already closed is no failure.
void send_receipt(channel& line, const std::string& signed_text);

// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_stamp();

// What makes two uploads the same filing.
struct filing_identity {
    std::string filer_id, agency, sha256, super_id;
};

struct known_receipt {
    std::string receipt;
    std::string body; // the text that is signed, as receipt_body made it
};

// DIR/receipts.db. Failures to open or write lose duplicate detection only.
class receipt_book {
  public:
    explicit receipt_book(const std::filesystem::path& service_dir);
    ~receipt_book();
    receipt_book(const receipt_book&) = delete;
    receipt_book& operator=(const receipt_book&) = delete;

    // The receipt of the same filing accepted within `within`, if any.
    std::optional<known_receipt> find(const filing_identity& id, std::chrono::seconds within);
    bool add(const filing_identity& id, const known_receipt& r);

    static constexpr std::chrono::seconds repeat_window = std::chrono::hours(24 * 30);

  private:
    sqlite3* db_ = nullptr;
};

} // namespace kestrane::service
