// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The engine's side of the filing journal: every exported transfer runs
// inside journaled_transfer, and the exchanges tell it what happened on the
// line. Each call does nothing when no transfer is being recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kestrane {

// Runs `transfer` (which returns 1, 2 or 0) with a journal row for it and
// returns its result untouched; the journal never changes it.
int journaled_transfer(const char* file, const char* local_path, bool is_upload,
                       const std::function<int()>& transfer);

// The folder that holds journal.db: the keyrings' folder.
std::string journal_folder();

namespace journal {
struct entry;
}
// Where the transfer goes, in the form the journal compares: the host and
// the port it connects to, or the dial command and the COM port.
void describe_service(journal::entry& row, bool is_upload);

// The service key the opening proved.
void journal_service(const std::string& user_id, const std::string& fingerprint);
// The request went out whole: from here on the agency may hold the filing.
// `sha256` and `bytes` describe the filing as sent (empty for a download).
void journal_request_sent(const std::string& sha256, std::int64_t bytes, std::int64_t sent);
// The verdict line as read (verdict.h), and the receipt id it names.
void journal_verdict(const std::string& line, bool accepted, bool understood = true,
                     const std::string& receipt_id = {});
// The signed receipt, and whether it proved the filing arrived.
void journal_receipt(const std::string& receipt_id, const std::string& text, bool proven);
// The user cancelled the transfer.
void journal_cancelled();
// Bytes read from the service.
void journal_bytes_received(std::int64_t bytes);
// What a diskette or a download left on disk.
void journal_content(const std::string& sha256, std::int64_t size);

// What the journal remembers of the service key `fingerprint`'s receipts of
// earlier uploads, read in one opening of the journal.
struct upload_receipt_memory {
    bool receipts = false;   // it signed receipts
    bool request_id = false; // an accepted upload's proven receipt carried a RequestID
};
upload_receipt_memory journal_upload_receipts_from(const std::string& fingerprint);
// True when the service key `fingerprint` signed the download receipt of an
// installed download.
bool journal_has_download_receipts_from(const std::string& fingerprint);

} // namespace kestrane
