// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The service's signed receipt: an OpenPGP clear-signed text that may follow
// the verdict of an accepted upload, naming the filing the service stored.
#pragma once

#include <cstdint>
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
    std::string receipt, agency, filer_id, received, bytes, sha256, md5;
};
receipt_fields parse_receipt_fields(const std::string& signed_text);

// Checks the receipt that follows an accepted verdict against the service
// key (one of `service_keys`, by fingerprint) and the filing as sent, and
// reports the outcome. 1 when the upload stands as accepted, else 0.
int check_receipt(connection& link, const std::vector<std::string>& service_keys,
                  const std::string& sha256, std::uint64_t bytes);

// When set, an accepted upload without a signed receipt fails.
void set_require_receipt(bool require) noexcept;

// Checks a receipt saved in `path` against the keys of the services this
// filer met (the pinned ones, and those whose receipts the journal holds)
// and reports the outcome. 1 when it verifies.
int verify_saved_receipt(const char* path);

} // namespace kestrane
