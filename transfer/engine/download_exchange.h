// The download exchange: a request naming the remote file and carrying the
// local public key, the service's go-ahead, and the file it sends back.
#pragma once

#include <string>

namespace kestrane {

class connection;

// 1 when the file was received, decrypted, signed by `service_key_user` and
// installed at `local_path` (an earlier file there kept as local_path + ".~").
int download_exchange(connection& link, const char* remote_name, const char* local_path,
                      const std::string& service_key_user);

// Writes the encrypted download request to `encrypted_path`; nonzero on success.
int prepare_download_request(const std::string& service_key_user, const char* remote_name,
                             const char* encrypted_path);

} // namespace kestrane
