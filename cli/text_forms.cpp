// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "text_forms.h"

#include <cstdio>

namespace kestrane::cli {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when there is none.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, min = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, min = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text counts as invalid; this check also keeps the reads
    // below inside the string.
    if (i + length > text.size()) return 0;
    // The shift leaves only the lead byte's payload bits: mask 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. For E2 82 AC, `code` goes 0x2, 0x82, 0x20AC, and 3 is returned.
    unsigned code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses what the lead byte alone lets through: E0 80 80 decodes to 0, below `min`; ED A0 80
    // is the surrogate 0xD800; F4 90 80 80 is 0x110000.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

void append_escape(std::string& out, unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out += buffer;
}

} // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            append_escape(out, c);
        } else if (c >= 0x80) {
            const std::size_t length = utf8_length(text, i);
            if (length == 0) {
                append_escape(out, c);
            } else {
                out.append(text, i, length);
                i += length;
                // `i` already stands after the sequence, so the `++i` below must be skipped.
                continue;
            }
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) c = '?';
    }
    return out;
}

std::string one_line(const std::string& text) {
    std::string out;
    std::string pending;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            // The separator waits for a following character: "a\r\n\nb" gives "a: b", while
            // leading and trailing breaks add nothing.
            if (!out.empty()) pending = ": ";
            continue;
        }
        out += pending;
        pending.clear();
        out += c;
    }
    return out;
}

} // namespace kestrane::cli
