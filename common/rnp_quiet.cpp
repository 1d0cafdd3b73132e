// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "rnp_quiet.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Each thread's own line: RNP prints one line in several calls, and another
// thread may write between them. Plain data, so that it is never destroyed
// while a late writer (a destructor at exit) may still use it; only touched
// under the stream's own lock.
struct console_line {
    enum class mode { line_start, passing, holding, dropping };
    mode now = mode::line_start;
    char held[512]; // the start of a line that may be RNP's
    std::size_t held_size = 0;

    void release() {
        write_out(held, held_size);
        now = held_size > 0 && held[held_size - 1] == '\n' ? mode::line_start : mode::passing;
        held_size = 0;
    }

    // Passes on or drops `data`, a line at a time.
    void take(const char* data, std::size_t size) {
        while (size > 0) {
            const auto* feed = static_cast<const char*>(std::memchr(data, '\n', size));
            std::size_t span = feed != nullptr ? static_cast<std::size_t>(feed - data) + 1 : size;
            if (now == mode::line_start) now = *data == '[' ? mode::holding : mode::passing;
            switch (now) {
            case mode::passing:
                write_out(data, span);
                break;
            case mode::dropping:
                break;
            case mode::holding: {
                // The prefix is judged from at most what `held` holds.
                span = std::min(span, sizeof held - held_size);
                std::memcpy(held + held_size, data, span);
                held_size += span;
                const rnp_line seen = rnp_diagnostic_prefix({held, held_size});
                if (seen == rnp_line::yes) {
                    held_size = 0;
                    now = mode::dropping;
                } else if (seen == rnp_line::no || held_size == sizeof held ||
                           held[held_size - 1] == '\n') {
                    release();
                    data += span;
                    size -= span;
                    continue;
                }
                break;
            }
            case mode::line_start:
                break;
            }
            if (data[span - 1] == '\n') now = mode::line_start;
            data += span;
            size -= span;
        }
    }
};

thread_local console_line this_thread_line;

ssize_t filtered_write(void*, const char* data, std::size_t size) {
    this_thread_line.take(data, size);
    return static_cast<ssize_t>(size);
}

void release_at_exit() {
    // A line of ours that never got its line feed; RNP's always do.
    if (this_thread_line.now == console_line::mode::holding) this_thread_line.release();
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
