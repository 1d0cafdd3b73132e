#include "download_exchange.h"

#include "connections/connection.h"
#include "connections/temp_file.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "reporting.h"
#include "request_lines.h"
#include "settings.h"
#include "upload_exchange.h"

#include <ctime>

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
    const download_binding binding{remote_name, std::time(nullptr), download_limit_bytes()};
    {
        temp_file encrypted("zev");
        if (!encrypted.valid() || !prepare_download_request(key, remote_name, encrypted.name()))
            return 0;
        send_file_lines(link, encrypted.name());
        if (link.await_response().find("OK") == std::string::npos) return 0;
    }
    report_message("Downloading", step_level);
    temp_file received("zev");
    if (!received.valid()) return 0;
    link.set_download_limit(binding.max_bytes);
    link.recvfile(received.name());
    // The local pass phrase: the host's, else $KESTRANE_PASSPHRASE.
    return pgp_km(false).receive_file(key.user_id.c_str(), received.name(), local_path, nullptr,
                                      &binding);
}

} // namespace kestrane
