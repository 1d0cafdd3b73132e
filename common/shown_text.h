// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Text from the network made safe to show: on a terminal, in a window, in the
// journal. Nothing a peer sends may move a cursor, retitle a window or ring.
#pragma once

#include <string>
#include <string_view>

namespace kestrane {

// `text` with every control character but TAB written as "\xHH": C0 and DEL,
// C1 as raw 8-bit bytes, and C1 in its UTF-8 form (each of its two bytes).
// Everything else, valid UTF-8 and Latin-1 letters alike, stays as it is.
inline std::string shown_text(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xf];
    };
    const auto is_continuation = [&](std::size_t at) {
        return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            escape(c);
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // A whole UTF-8 sequence is kept, unless it encodes a C1 control.
        const std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                                   : c >= 0xe0 && c <= 0xef ? 3
                                   : c >= 0xf0 && c <= 0xf4 ? 4
                                                            : 1;
        bool whole = length > 1;
        for (std::size_t k = 1; whole && k < length; ++k) whole = is_continuation(i + k);
        if (whole) {
            const bool c1 = c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
            for (std::size_t k = 0; k < length; ++k) {
                if (c1)
                    escape(static_cast<unsigned char>(text[i + k]));
                else
                    out += text[i + k];
            }
            i += length - 1;
        } else if (c <= 0x9f) {
            escape(c); // an 8-bit control byte
        } else {
            out += static_cast<char>(c); // a Latin-1 letter
        }
    }
    return out;
}

} // namespace kestrane
