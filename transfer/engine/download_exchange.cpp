// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "download_exchange.h"

#include "base/temp_file.h"
#include "connections/connection.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "reporting.h"
#include "request_lines.h"
#include "settings.h"
#include "sha256.h"
#include "transfer_journal.h"
#include "upload_exchange.h"

#include <ctime>

namespace kestrane {

int download_exchange(connection& link, const char* remote_name, const char* local_path,
                      const service_key& key) {
    std::string text = "Requesting ";
    text += remote_name;
    report_message(text.c_str(), step_level);
    const download_binding binding{remote_name, std::time(nullptr), download_limit_bytes()};
    {
        temp_file key_file("zev");
        if (!key_file.valid() || !pgp_km(false).extract_key(PGPKM.PGPuser, key_file.name()))
            return 0;
        plain_request request(download_header(remote_name), key_file.name(), false);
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
    const bool ok = verdict.find("OK") != std::string::npos;
    journal_verdict(verdict, ok);
    if (!ok) return 0;
    report_message("Downloading", step_level);
    // Decrypted as it arrives, straight into the staging file beside
    // `local_path`; the local pass phrase is the host's, else $KESTRANE_PASSPHRASE.
    link.set_download_limit(binding.max_bytes);
    if (!pgp_km(false).receive_stream(
            key.user_id.c_str(),
            [&link](char* buffer, std::size_t size) { return link.recvfile_part(buffer, size); },
            local_path, nullptr, &binding))
        return 0;
    std::uint64_t size = 0;
    const std::string digest = sha256_file(local_path, &size);
    journal_content(digest, digest.empty() ? -1 : static_cast<std::int64_t>(size));
    return 1;
}

} // namespace kestrane
