// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The service's signed receipt: an OpenPGP clear-signed text that may follow
// the verdict of an accepted upload, naming the filing the service stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrane {

class connection;

// The most text a receipt may hold; a longer one is not a receipt.
inline constexpr std::size_t receipt_limit = 64 * 1024;

// What came after the verdict.
struct receipt_text {
    enum class kind { none, complete, broken } got = kind::none;
    std::string text; // from its first marker line through its last, lines ended by LF
};

// Reads what follows the verdict, quietly: nothing (the line ended or fell
// silent) is kind::none; a receipt cut short or too long is kind::broken.
receipt_text read_receipt(connection& link);

// The "Key: value" lines of a receipt's signed text.
struct receipt_fields {
    std::string receipt, agency, filer_id, received, bytes, sha256, md5, request_id, download;
};
receipt_fields parse_receipt_fields(const std::string& signed_text);

// What a receipt must say to prove this request arrived.
struct receipt_expectation {
    std::string fingerprint; // of the service key proven in the opening
    std::string receipt_id;  // the verdict's, when it named one
    std::string agency, filer_id;
    std::string sha256; // of the filing as sent
    std::uint64_t bytes = 0;
    std::string request_id; // the request's identifier; empty when none was sent
};

// Reports that an accepted upload is not confirmed, with `why`, and what to do.
void report_not_confirmed(const std::string& why);

// Checks the receipt that follows an accepted verdict against `expected` and
// reports the outcome. `expected_from_service`: the service announced
// receipts or signed them before, so that an acceptance without a good
// receipt is not confirmed. 1 when the upload stands as accepted, else 0.
int check_receipt(connection& link, const receipt_expectation& expected,
                  bool expected_from_service);

// Reads a clear-signed receipt that must follow now (a download receipt);
// checks its signature against `fingerprint` and returns its signed fields,
// or nullopt after reporting why not.
struct signed_receipt {
    receipt_fields fields;
    std::string text;
};
std::optional<signed_receipt> read_signed_receipt(connection& link, const std::string& fingerprint,
                                                  const char* what);

// When set, an accepted upload without a signed receipt fails.
void set_require_receipt(bool require) noexcept;
bool receipt_required() noexcept;

// Checks a receipt saved in `path` against the keys of the services this
// filer met (the pinned ones, and those whose receipts the journal holds)
// and reports the outcome. 1 when it verifies.
int verify_saved_receipt(const char* path);

} // namespace kestrane
