// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Fuzz target: the opening packets of a binary OpenPGP message, as a peer
// sends them, through name_hidden_recipients and through its reader in
// pieces of varying size (the first byte picks the piece size and the
// reader's limit). The two must agree, and without key ids nothing changes.
#include "hidden_recipient.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 32;
    const std::size_t limit = 16 + (data[0] >> 5) * 64;
    const std::string_view message(reinterpret_cast<const char*>(data) + 1, size - 1);
    const kestrane::key_id ids[] = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9, 9, 9, 9, 9}};

    const auto unchanged = kestrane::name_hidden_recipients(message, {});
    if (unchanged && *unchanged != message) std::abort();
    const auto named = kestrane::name_hidden_recipients(message, ids);

    std::size_t at = 0;
    kestrane::hidden_recipient_reader reader(
        [&](char* buffer, std::size_t room) {
            const std::size_t n = std::min({piece, room, message.size() - at});
            std::memcpy(buffer, message.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        {std::begin(ids), std::end(ids)}, limit);
    std::string out;
    char buffer[64];
    for (long n; (n = reader.read(buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    // Whole and within the limit, the reader gives what the function does;
    // otherwise the message as it came.
    if (named && message.size() <= limit && out != *named) std::abort();
    if (!named && out != message) std::abort();
    return 0;
}
