// The upload exchange: the filing with its request header, encrypted to the
// service's key, sent line by line, and the service's verdict.
#pragma once

#include <cstdint>
#include "conversation.h"

#include <string>

namespace kestrane {

class connection;

// 1 when the service's verdict line contains "ACCEPTED", else 0.
int upload_exchange(connection& link, const char* file, const service_key& key);

// Sends the file at `path` line by line, normalised, then the end marker
// 0x1A 0x0A, reporting the running count of bytes sent. Returns the bytes
// sent, end marker included.
std::int64_t send_file_lines(connection& link, const char* path);

} // namespace kestrane
