// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The host text of the TCP settings: any bytes split into a host and a port
// of 0 (none) or 1 to 65535, or are rejected.
#include "connections/tcp_socket.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string host;
    int port = -1;
    if (kestrane::split_host_port(text, host, port)) {
        if (port < 0 || port > 65535 || host.size() > text.size()) std::abort();
    }
    return 0;
}
