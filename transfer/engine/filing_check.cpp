// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "filing_check.h"

#include "platform/files.h"
#include "platform/last_error.h"
#include "reporting.h"
#include "request_lines.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrane {

namespace {

// The first byte of the open file that a text filing cannot hold; a read
// error counts as a failure of its own.
std::optional<non_text_byte> first_non_text_byte(int fd, bool& read_failed) {
    read_failed = false;
    std::vector<unsigned char> block(64 * 1024);
    unsigned long long offset = 0;
    std::optional<non_text_byte> pending_mark; // an end-of-file mark, fine if nothing follows
    for (;;) {
        const ssize_t count = ::read(fd, block.data(), block.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            platform::set_last_error(errno);
            read_failed = true;
            return std::nullopt;
        }
        if (count == 0) return std::nullopt;
        if (pending_mark) return pending_mark;
        for (ssize_t i = 0; i < count; ++i) {
            const unsigned char byte = block[static_cast<std::size_t>(i)];
            if (is_text_byte(byte)) continue;
            const non_text_byte found{byte, offset + static_cast<unsigned long long>(i)};
            if (byte != end_of_file_mark || i + 1 < count) return found;
            pending_mark = found;
        }
        offset += static_cast<unsigned long long>(count);
    }
}

void refuse(const char* path, const std::string& reason) {
    report_message(("Cannot open " + std::string(path) + ": " + reason).c_str(), step_level);
}

} // namespace

bool check_filing(const char* path) {
    bool not_regular = false;
    const int fd = platform::open_regular_file(path, not_regular);
    if (fd < 0) {
        refuse(path, not_regular ? "not a regular file" : std::strerror(platform::last_error()));
        return false;
    }
    bool read_failed = false;
    const std::optional<non_text_byte> found = first_non_text_byte(fd, read_failed);
    ::close(fd);
    if (read_failed) {
        refuse(path, std::strerror(platform::last_error()));
        return false;
    }
    if (found) {
        report_message(non_text_message(*found).c_str(), step_level);
        return false;
    }
    return true;
}

} // namespace kestrane
