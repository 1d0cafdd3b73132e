// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The command line's texts over any bytes, since a service's verdict and
// messages reach them: json_string always gives one valid JSON string whose
// value gives back the bytes (valid UTF-8 as it is, any other byte as the
// Latin-1 character \u00XX); printable leaves no control character but the
// tab; one_line leaves no line break.
#include "fuzz_support.h"
#include "text_forms.h"

#include <string>

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629), or 0.
std::size_t utf8_at(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (c < 0xC2 || c > 0xF4 || i + n > s.size()) return 0;
    unsigned code = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (b(i + k) & 0x3F);
    }
    const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

// The bytes a JSON string literal stands for under the rule above; stops the
// run when the literal is not valid JSON.
std::string decode(const std::string& literal) {
    FUZZ_CHECK(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"');
    std::string out;
    for (std::size_t i = 1; i + 1 < literal.size();) {
        const unsigned char c = static_cast<unsigned char>(literal[i]);
        FUZZ_CHECK(c >= 0x20 && c != '"');
        if (c >= 0x80) {
            const std::size_t n = utf8_at(literal, i);
            FUZZ_CHECK(n > 0);
            out.append(literal, i, n);
            i += n;
            continue;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        FUZZ_CHECK(i + 2 < literal.size());
        const char e = literal[i + 1];
        const std::string simple = "\"\\/bfnrt";
        if (simple.find(e) != std::string::npos) {
            out += "\"\\/\b\f\n\r\t"[simple.find(e)];
            i += 2;
            continue;
        }
        FUZZ_CHECK(e == 'u' && i + 6 < literal.size());
        int code = 0;
        for (std::size_t k = 2; k < 6; ++k) {
            FUZZ_CHECK(hex(literal[i + k]) >= 0);
            code = code << 4 | hex(literal[i + k]);
        }
        // Escapes stand for one byte each: a control character or a Latin-1 one.
        FUZZ_CHECK(code <= 0xFF);
        out += static_cast<char>(code);
        i += 6;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    FUZZ_CHECK(decode(kestrane::cli::json_string(text)) == text);

    const std::string shown = kestrane::cli::printable(text);
    FUZZ_CHECK(shown.size() == text.size());
    for (const char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK((u >= 0x20 || u == '\t') && u != 0x7F);
    }

    FUZZ_CHECK(kestrane::cli::one_line(text).find_first_of("\r\n") == std::string::npos);
    return 0;
}
