// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "download_exchange.h"

#include "base/session.h"
#include "base/temp_file.h"
#include "connections/connection.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "receipt.h"
#include "reporting.h"
#include "request_lines.h"
#include "settings.h"
#include "sha256.h"
#include "transfer_journal.h"
#include "upload_exchange.h"
#include "verdict.h"

#include <cctype>
#include <cstdlib>

#include <ctime>

namespace kestrane {

int download_exchange(connection& link, const char* remote_name, const char* local_path,
                      const service_key& key, transfer_state& transfer) {
    std::string text = "Requesting ";
    text += remote_name;
    report_message(text.c_str(), step_level);
    transfer.requested_at = std::time(nullptr);
    download_binding binding{remote_name, transfer.requested_at, download_limit_bytes()};
    // A service that signs download receipts binds its answer to this
    // request's identifier: a recorded answer replayed later fails. One
    // whose key signed a download receipt before is held to them, whatever
    // a later key block says.
    const bool bound =
        key.features.download_receipts || journal_has_download_receipts_from(key.fingerprint);
    transfer.request_id = bound ? new_request_id() : std::string();
    if (bound && transfer.request_id.empty()) return 0;
    const std::string& request_id = transfer.request_id;
    {
        temp_file key_file("zev");
        if (!key_file.valid() || !pgp_km(false).extract_key(pgpkm().PGPuser, key_file.name()))
            return 0;
        plain_request request(download_header(remote_name, request_id), key_file.name(), false);
        // The request is encrypted straight onto the line, as an upload is.
        std::int64_t sent = 0;
        if (!send_encrypted(
                link, key,
                [&](char* buffer, std::size_t size) { return request.read(buffer, size); }, &sent,
                [&request] { return request.count(); }))
            return 0;
        journal_request_sent({}, 0, sent);
    }
    const std::string verdict = link.await_response();
    const verdict_reading reading = read_verdict(verdict, "OK");
    const bool ok = reading.kind == verdict_kind::accepted;
    journal_verdict(verdict, ok, reading.kind != verdict_kind::not_understood);
    if (!ok) return 0;
    if (bound) {
        const auto receipt = read_signed_receipt(link, key.fingerprint, "download receipt");
        if (!receipt) return 0;
        const receipt_fields& f = receipt->fields;
        if (f.request_id != request_id || f.download != remote_name || f.sha256.empty()) {
            report_message("Download refused: the download receipt is for another request",
                           detail_level);
            return 0;
        }
        // Kept in the row, so that later downloads hold the service to it.
        journal_receipt({}, receipt->text, true);
        binding.sha256 = f.sha256;
        for (char& c : binding.sha256)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        binding.bytes = std::strtoull(f.bytes.c_str(), nullptr, 10);
    }
    report_message("Downloading", step_level);
    // Decrypted as it arrives, straight into the staging file beside
    // `local_path`; the local pass phrase is the host's, else $KESTRANE_PASSPHRASE.
    link.set_download_limit(binding.max_bytes);
    content_digest installed;
    if (!pgp_km(false).receive_stream(
            key.user_id.c_str(),
            [&link](char* buffer, std::size_t size) { return link.recvfile_part(buffer, size); },
            local_path, nullptr, &binding, &installed))
        return 0;
    journal_content(installed.sha256,
                    installed.sha256.empty() ? -1 : static_cast<std::int64_t>(installed.bytes));
    return 1;
}

} // namespace kestrane
