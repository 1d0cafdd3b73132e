// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "compression.h"

#include <cctype>
#include <string>

namespace kestrane {

// Turns a compression setting, in any letter case, into an algorithm name and level; auto picks
// the strong BZip2 for a modem and the light ZLIB level 1 for other lines.
std::optional<compression> parse_compression(std::string_view setting, line_medium line) {
    std::string text;
    for (const char c : setting)
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == "auto")
        return line == line_medium::modem ? compression{"BZip2", 9} : compression{"ZLIB", 1};
    if (text == "bzip2") return compression{"BZip2", 9};
    if (text == "none") return compression{"Uncompressed", 0};
    // Exactly one digit from 1 to 9 must follow: zlib6 gives level 6, while zlib, zlib0 and zlib10
    // are refused.
    if (text.size() == 5 && text.compare(0, 4, "zlib") == 0 && text[4] >= '1' && text[4] <= '9')
        return compression{"ZLIB", text[4] - '0'};
    return std::nullopt;
}

} // namespace kestrane
