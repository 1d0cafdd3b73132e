#include "download_exchange.h"

#include "connections/connection.h"
#include "connections/temp_file.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "platform/sha256.h"
#include "reporting.h"
#include "request_lines.h"
#include "settings.h"
#include "transfer_journal.h"
#include "upload_exchange.h"

namespace kestrane {

int prepare_download_request(const service_key& key, const char* remote_name,
                             const char* encrypted_path) {
    temp_file key_file("zev");
    if (!key_file.valid() || !pgp_km(false).extract_key(PGPKM.PGPuser, key_file.name())) return 0;
    plain_request request(download_header(remote_name), key_file.name(), false);
    return pgp_km(false).encrypt_stream(
        key.user_id.c_str(),
        [&](char* buffer, std::size_t size) { return request.read(buffer, size); }, encrypted_path,
        key.fingerprint.c_str(), transfer_compression());
}

int download_exchange(connection& link, const char* remote_name, const char* local_path,
                      const service_key& key) {
    std::string text = "Requesting ";
    text += remote_name;
    report_message(text.c_str(), step_level);
    {
        temp_file encrypted("zev");
        if (!encrypted.valid() || !prepare_download_request(key, remote_name, encrypted.name()))
            return 0;
        journal_request_sent({}, 0, send_file_lines(link, encrypted.name()));
        const std::string verdict = link.await_response();
        const bool ok = verdict.find("OK") != std::string::npos;
        journal_verdict(verdict, ok);
        if (!ok) return 0;
    }
    report_message("Downloading", step_level);
    temp_file received("zev");
    if (!received.valid()) return 0;
    link.recvfile(received.name());
    // The local pass phrase: the host's, else $KESTRANE_PASSPHRASE.
    if (!pgp_km(false).receive_file(key.user_id.c_str(), received.name(), local_path)) return 0;
    std::uint64_t size = 0;
    const std::string digest = platform::sha256_file(local_path, &size);
    journal_content(digest, digest.empty() ? -1 : static_cast<std::int64_t>(size));
    return 1;
}

} // namespace kestrane
