// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// compression - the "Compression" setting of the library and of the service:
// which OpenPGP compression goes into what they encrypt, chosen by the line
// the message travels on. "auto" is ZLIB level 1 over TCP/IP, where the CPU
// is the cost, and BZip2 level 9 over a modem line, where the bytes are.
#pragma once

#include <optional>
#include <string_view>

namespace kestrane {

enum class line_medium { network, modem };

// One choice in the names RNP takes ("ZLIB", "BZip2", "Uncompressed").
struct compression {
    const char* algorithm = "ZLIB";
    int level = 1;
};

inline constexpr const char* default_compression_setting = "auto";

// The compression `setting` ("auto", "zlib1" to "zlib9", "bzip2" or "none",
// letter case ignored) names for `line`; nothing when it names none of them.
std::optional<compression> parse_compression(std::string_view setting, line_medium line);

} // namespace kestrane
