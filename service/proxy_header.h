// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// proxy_header - the binary header (version 2 of the PROXY protocol) that a
// load balancer sends at the start of each connection it passes on, naming
// the client it accepted the connection from. Parsing is a pure function of
// the bytes received so far, so that the reader can feed it bytes as they
// come and a fuzzer can feed it anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::service {

// The twelve bytes every version 2 header starts with.
inline constexpr std::string_view proxy_signature{"\r\n\r\n\0\r\nQUIT\n", 12};

// Longest header accepted: the fixed 16 bytes and an address block with
// room for the extensions a balancer adds (unique id, TLS details).
inline constexpr std::size_t proxy_header_max = 16 + 1024;

struct proxy_parse {
    enum class state {
        incomplete, // `needed` bytes in all are needed before it can be judged
        invalid,    // not a header, or one this service cannot use: `error`
        local,      // the balancer speaking for itself (its health check)
        proxied,    // a client's connection: `address`, `port`
    } status = state::incomplete;
    std::size_t needed = 16; // for incomplete: the whole header's length when known
    std::size_t length = 0;  // for local and proxied: the header's bytes, to skip
    std::string address;     // "192.0.2.7", "2001:db8::1"
    unsigned port = 0;
    std::string error;
};

// Judges the bytes at the start of a connection. Reads nothing beyond the
// header: what follows belongs to the conversation.
proxy_parse parse_proxy_header(std::string_view bytes);

} // namespace kestrane::service
