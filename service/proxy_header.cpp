// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "proxy_header.h"

#include <arpa/inet.h>

namespace kestrane::service {

namespace {

// Judges a connection's opening bytes in stages: the signature, the 16 fixed bytes, then the
// address block, each read only once it is known to be there. No state is kept between calls, so
// the caller passes the bytes from the start again when more have come. A refusal explains itself
// in `error`; an accepted header gives in `length` what to skip.
proxy_parse invalid(std::string why) {
    proxy_parse p;
    p.status = proxy_parse::state::invalid;
    p.error = std::move(why);
    return p;
}

// Without the cast, a byte of 0x80 or more would be negative where char is signed and widen to a
// huge value.
unsigned byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

} // namespace

proxy_parse parse_proxy_header(std::string_view bytes) {
    // A wrong byte is judged as soon as it arrives, not after 16 of them.
    const std::size_t signed_part = std::min(bytes.size(), proxy_signature.size());
    if (bytes.substr(0, signed_part) != proxy_signature.substr(0, signed_part))
        return invalid(bytes.substr(0, 5) == "PROXY"
                           ? "a PROXY header of version 1 (text): the balancer must send version 2"
                           : "no PROXY header from a balancer's address");
    if (bytes.size() < 16) return {};
    const unsigned version = byte_at(bytes, 12) >> 4;
    const unsigned command = byte_at(bytes, 12) & 0x0f;
    const unsigned family = byte_at(bytes, 13) >> 4;
    const unsigned transport = byte_at(bytes, 13) & 0x0f;
    // High byte first: 0x01 0x02 gives 258, a whole header of 274 bytes.
    const std::size_t block = byte_at(bytes, 14) << 8 | byte_at(bytes, 15);
    if (version != 2) return invalid("PROXY header of version " + std::to_string(version));
    if (command > 1) return invalid("PROXY header with an unknown command");
    // Refused on the fixed bytes alone, before `needed` could ask for an oversized block; a block
    // of 1024 still passes.
    if (16 + block > proxy_header_max) return invalid("PROXY header too long");
    if (bytes.size() < 16 + block) {
        proxy_parse more;
        more.needed = 16 + block;
        return more;
    }
    proxy_parse p;
    p.length = 16 + block;
    // Comes before the transport and family checks, which a LOCAL header need not meet; `length`
    // still covers its block.
    if (command == 0) {
        // LOCAL: the balancer's own connection; its addresses mean nothing.
        p.status = proxy_parse::state::local;
        return p;
    }
    if (transport != 1) return invalid("PROXY header for a transport other than TCP");
    const std::string_view at = bytes.substr(16, block);
    char text[INET6_ADDRSTRLEN] = {};
    if (family == 1) {
        // Two addresses of 4 bytes, then two ports of 2; the client's port is at 8. Extensions
        // after these 12 bytes are skipped through `length`.
        if (block < 12) return invalid("PROXY header with a short IPv4 address block");
        ::inet_ntop(AF_INET, at.data(), text, sizeof text);
        p.port = byte_at(at, 8) << 8 | byte_at(at, 9);
    } else if (family == 2) {
        if (block < 36) return invalid("PROXY header with a short IPv6 address block");
        ::inet_ntop(AF_INET6, at.data(), text, sizeof text);
        p.port = byte_at(at, 32) << 8 | byte_at(at, 33);
    } else {
        return invalid("PROXY header without an IP address");
    }
    p.status = proxy_parse::state::proxied;
    p.address = text;
    return p;
}

} // namespace kestrane::service
