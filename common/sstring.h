// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// sstring - the small owning text class that both the library and the client
// compile. An empty value always points at one shared static empty text, so
// c_str() is never null and an empty string owns no memory.
#pragma once

#include <cstddef>
#include <ostream>

class sstring {
  public:
    sstring() noexcept;
    sstring(const char* text); // NOLINT(google-explicit-constructor): texts convert freely
    sstring(const sstring& other);
    sstring(sstring&& other) noexcept;
    ~sstring();

    sstring& operator=(const char* text);
    sstring& operator=(const sstring& other);
    sstring& operator=(sstring&& other) noexcept;

    // Appends into a buffer of exactly the combined length; the old buffer is released.
    sstring& operator+=(const char* text);
    sstring& operator+=(const sstring& other) { return *this += other.c_str(); }

    // Frees an owned buffer and returns to the shared empty text.
    void release() noexcept;

    // Every double quote becomes a single quote, every white-space character a blank.
    void sanitize() noexcept;

    const char* c_str() const noexcept { return text_; }
    operator const char*() const noexcept { return text_; } // NOLINT
    std::size_t length() const noexcept;
    bool empty() const noexcept { return text_[0] == '\0'; }

  private:
    bool owns() const noexcept;
    char* text_;
};

sstring operator+(const sstring& a, const char* b);
inline sstring operator+(const sstring& a, const sstring& b) {
    return a + b.c_str();
}

// Writes `field` as one comma-separated field: sanitized, and enclosed in double
// quotes when it holds a comma. Nothing else is written; the caller ends the line.
void write_field(std::ostream& out, const sstring& field);
