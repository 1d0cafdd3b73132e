// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "rnp_quiet.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrane {

namespace {

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '~';
}

void write_out(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return; // nowhere to report that standard error failed
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Longer than any of RNP's prefixes with their path.
constexpr std::size_t longest_held = 4096;

// A line that may be RNP's waits here until its line feed, or until it
// proves to be something else; only touched under the stream's own lock.
struct console_filter {
    std::string held;
    bool holding = false;
    bool at_line_start = true;

    void release() {
        write_out(held.data(), held.size());
        at_line_start = !held.empty() && held.back() == '\n';
        held.clear();
        holding = false;
    }

    void take(const char* data, std::size_t size) {
        std::size_t i = 0;
        while (i < size) {
            const char* from = data + i;
            const auto* feed = static_cast<const char*>(std::memchr(from, '\n', size - i));
            const std::size_t span =
                feed != nullptr ? static_cast<std::size_t>(feed - from) + 1 : size - i;
            if (!holding && !(at_line_start && *from == '[')) {
                write_out(from, span);
                at_line_start = feed != nullptr;
                i += span;
                continue;
            }
            holding = true;
            held.append(from, span);
            i += span;
            const rnp_line seen = rnp_diagnostic_prefix(held);
            if (seen == rnp_line::no || (feed == nullptr && held.size() > longest_held)) {
                release();
            } else if (feed != nullptr) {
                if (seen == rnp_line::yes) {
                    held.clear();
                    holding = false;
                    at_line_start = true;
                } else {
                    release();
                }
            }
        }
    }
};

console_filter filter;

ssize_t filtered_write(void*, const char* data, std::size_t size) {
    filter.take(data, size);
    return static_cast<ssize_t>(size);
}

void release_at_exit() {
    // A line of ours that never got its line feed; RNP's always do.
    if (filter.holding && rnp_diagnostic_prefix(filter.held) != rnp_line::yes) filter.release();
}

} // namespace

rnp_line rnp_diagnostic_prefix(std::string_view text) noexcept {
    // "[" name "() " path ":" digits "] "
    std::size_t i = 0;
    auto end = [&] { return i == text.size(); };
    if (end()) return rnp_line::maybe;
    if (text[i++] != '[') return rnp_line::no;
    const std::size_t name = i;
    while (!end() && name_char(text[i])) ++i;
    if (end()) return rnp_line::maybe;
    if (i == name) return rnp_line::no;
    for (const char c : std::string_view("() ")) {
        if (end()) return rnp_line::maybe;
        if (text[i++] != c) return rnp_line::no;
    }
    // The path ends at the last ':' before "] "; it holds no blank.
    const std::size_t path = i;
    std::size_t colon = std::string_view::npos;
    while (!end() && text[i] != ']') {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return rnp_line::no;
        if (c == ':') colon = i;
        ++i;
    }
    if (end()) return rnp_line::maybe;
    if (colon == std::string_view::npos || colon == path || colon + 1 == i) return rnp_line::no;
    for (std::size_t d = colon + 1; d < i; ++d)
        if (text[d] < '0' || text[d] > '9') return rnp_line::no;
    ++i;
    if (end()) return rnp_line::maybe;
    return text[i] == ' ' ? rnp_line::yes : rnp_line::no;
}

void drop_rnp_console_log() noexcept {
    const char* wanted = std::getenv("RNP_LOG_CONSOLE");
    if (wanted != nullptr && std::strcmp(wanted, "0") != 0) return;
    const cookie_io_functions_t io{nullptr, filtered_write, nullptr, nullptr};
    FILE* stream = ::fopencookie(nullptr, "w", io);
    if (stream == nullptr) return;
    // Unbuffered: each write of a caller reaches the filter, and anything
    // that is not RNP's reaches descriptor 2, before the call returns.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    std::fflush(stderr);
    // The C library's standard streams are variables that a program may set.
    stderr = stream;
    std::atexit(release_at_exit);
}

} // namespace kestrane
