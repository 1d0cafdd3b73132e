// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "sstring.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Every empty sstring points here, and owns() knows it by its address, not its content. It must
// never reach delete[] or be written to, since all empty values share it.
char shared_empty[1] = {'\0'};

char* copy_of(const char* text) {
    const std::size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}
} // namespace

sstring::sstring() noexcept : text_(shared_empty) {}

sstring::sstring(const char* text)
    : text_(text == nullptr || *text == '\0' ? shared_empty : copy_of(text)) {}

// Delegates to the `const char*` constructor: a text is copied into its own buffer, an empty one
// allocates nothing.
sstring::sstring(const sstring& other) : sstring(other.text_) {}

// The buffer changes hands, and `other` falls back to the shared text so that only one of the two
// deletes it.
sstring::sstring(sstring&& other) noexcept : text_(other.text_) {
    other.text_ = shared_empty;
}

sstring::~sstring() {
    release();
}

bool sstring::owns() const noexcept {
    return text_ != shared_empty;
}

void sstring::release() noexcept {
    if (owns()) delete[] text_;
    text_ = shared_empty;
}

sstring& sstring::operator=(const char* text) {
    // Only spares a copy; copying before the release already keeps self-assignment correct.
    if (text == text_) return *this;
    // Copy first: `text` may lie inside the buffer about to be released.
    char* replacement = (text == nullptr || *text == '\0') ? shared_empty : copy_of(text);
    release();
    text_ = replacement;
    return *this;
}

sstring& sstring::operator=(const sstring& other) {
    return *this = other.text_;
}

sstring& sstring::operator=(sstring&& other) noexcept {
    // Needed here: a self-move would release the buffer and then read back the shared empty text,
    // losing the value.
    if (this != &other) {
        release();
        text_ = other.text_;
        other.text_ = shared_empty;
    }
    return *this;
}

sstring& sstring::operator+=(const char* text) {
    if (text == nullptr) text = "";
    const std::size_t a = std::strlen(text_);
    const std::size_t b = std::strlen(text);
    char* joined = new char[a + b + 1];
    std::memcpy(joined, text_, a);
    // b + 1 brings the terminator along: "ab" += "cd" fills 2 + 2 + 1 = 5 bytes. Both copies come
    // before release(), so `text` may point into this very string.
    std::memcpy(joined + a, text, b + 1);
    release();
    text_ = joined;
    return *this;
}

std::size_t sstring::length() const noexcept {
    return std::strlen(text_);
}

void sstring::sanitize() noexcept {
    if (!owns()) return; // the shared empty text holds nothing to change
    for (char* p = text_; *p != '\0'; ++p) {
        switch (*p) {
        case '"':
            *p = '\'';
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            *p = ' ';
            break;
        default:
            break;
        }
    }
}

sstring operator+(const sstring& a, const char* b) {
    sstring joined(a);
    joined += b;
    return joined;
}

void write_field(std::ostream& out, const sstring& field) {
    // Works on a copy, so the caller's field keeps its quotes. After sanitize() the enclosing
    // double quotes are the only ones: a,"b" is written as "a,'b'".
    sstring copy(field);
    copy.sanitize();
    if (std::strchr(copy.c_str(), ',') != nullptr)
        out << '"' << copy.c_str() << '"';
    else
        out << copy.c_str();
}
