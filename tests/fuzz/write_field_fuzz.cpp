// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// write_field over any text: the result is always one comma-separated field
// on one line, and reading that field back gives the text with its quotes and
// white space made harmless, nothing lost and nothing added.
#include "fuzz_support.h"
#include "sstring.h"

#include <sstream>
#include <string>

namespace {

// The text as the field's reader must see it: double quotes become single
// quotes, every white-space character a blank.
std::string sanitized(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '"') c = '\'';
        if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') c = ' ';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // sstring holds a C text: it ends at the first NUL.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text(bytes.substr(0, bytes.find('\0')));
    const sstring field(text.c_str());
    std::ostringstream out;
    write_field(out, field);
    const std::string written = out.str();

    FUZZ_CHECK(written.find_first_of("\r\n") == std::string::npos);
    const std::string expected = sanitized(text);
    if (expected.find(',') != std::string::npos) {
        // Quoted, and nothing inside can end the quotes early.
        FUZZ_CHECK(written == '"' + expected + '"');
    } else {
        FUZZ_CHECK(written == expected);
        FUZZ_CHECK(written.find('"') == std::string::npos);
    }
    // The field is a copy: the caller's text is left as it was.
    FUZZ_CHECK(text == field.c_str());
    return 0;
}
