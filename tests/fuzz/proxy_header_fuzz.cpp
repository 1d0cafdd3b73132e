// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Fuzz target: the PROXY header a balancer sends, judged on every prefix as
// the reader judges bytes as they arrive. Whatever the bytes, the verdict on
// a prefix never claims more bytes than it was given, and a settled header
// stays settled once more bytes follow.
#include "proxy_header.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrane::service;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (std::size_t n = 0; n <= size; ++n) {
        const proxy_parse p = parse_proxy_header(bytes.substr(0, n));
        switch (p.status) {
        case proxy_parse::state::incomplete:
            if (p.needed <= n || p.needed > proxy_header_max) std::abort();
            break;
        case proxy_parse::state::local:
        case proxy_parse::state::proxied:
            if (p.length > n || p.length < 16) std::abort();
            if (parse_proxy_header(bytes).status != p.status) std::abort();
            return 0;
        case proxy_parse::state::invalid:
            if (p.error.empty()) std::abort();
            return 0;
        }
    }
    return 0;
}
