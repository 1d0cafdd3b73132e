// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Fuzz target: the plain request as it comes out of the decryption, fed to
// the service's header gatherer in pieces of varying size (the first byte
// picks the piece size), and the header parser and name check on their own;
// the same bytes as a request on the line, through the armour to the key
// that reads its packets.
#include "request_armour.h"
#include "request_header.h"
#include "request_key.h"
#include "request_sink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrane::service;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const header_parse parsed = parse_request_header(text);
    if (parsed.header && parsed.header->file_request)
        is_plain_file_name(*parsed.header->file_request);

    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    // Uploads stop at the inbox: this target exercises the gathering only.
    // The first byte also says whether the header is admitted.
    sink_limits limits;
    limits.header = 4096;
    limits.key_block = 4096;
    request_sink sink(
        [admit = data[0] & 1](const request_header&) { return std::string(admit ? "" : "no"); },
        []() -> std::unique_ptr<filing_upload> { throw std::runtime_error("none"); },
        [size] { return size; }, limits);
    std::size_t at = 1;
    kestrane::request_armour armour([&](char* buffer, std::size_t room) {
        const std::size_t n = std::min({piece, room, size - at});
        std::memcpy(buffer, text.data() + at, n);
        at += n;
        return static_cast<long>(n);
    });
    request_key key;
    char packets[4096];
    for (long n; (n = armour.read(packets, sizeof packets)) > 0;)
        key.add(packets, static_cast<std::size_t>(n));
    (void)key.key();
    for (at = 1; at < size; at += piece)
        if (!sink.write(text.data() + at, std::min(piece, size - at))) break;
    return 0;
}
