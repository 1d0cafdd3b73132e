// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "filing_text.h"

#include "platform/files.h"
#include "platform/last_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane {

std::string non_text_message(const non_text_byte& found) {
    char text[96];
    std::snprintf(text, sizeof text, "not a text filing: byte 0x%02X at offset %llu", found.byte,
                  found.offset);
    return text;
}

namespace {

// How many of the `size` bytes at `data` come before the first control
// character (a byte below 0x20), looking at eight bytes at a time: nearly
// every byte of a filing is ordinary text, and line ends are the only
// control characters most filings hold.
std::size_t ordinary_run(const char* data, std::size_t size) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        // Nonzero exactly when some byte of the word is below 0x20 (the
        // bytes of 0x80 and up have their high bit cleared by ~word).
        if (((word - ones * 0x20) & ~word & highs) != 0) break;
    }
    while (i < size && static_cast<unsigned char>(data[i]) >= 0x20) ++i;
    return i;
}

} // namespace

void line_normaliser::end_piece(std::string& out) {
    out += "\r\n";
    piece_ = 0;
}

bool line_normaliser::add(const char* data, std::size_t size, std::string& out) {
    if (fault_) return false;
    const char* const end = data + size;
    const char* p = data;
    while (p < end) {
        if (after_cr_) {
            after_cr_ = false;
            if (*p == '\n') {
                ++p;
                continue;
            }
        }
        if (mark_seen_) { // more follows the end-of-file mark
            fault_ =
                non_text_byte{end_of_file_mark, offset_ + static_cast<std::size_t>(p - data) - 1};
            return false;
        }
        const std::size_t room = longest_piece - piece_;
        const std::size_t run = ordinary_run(p, std::min(room, static_cast<std::size_t>(end - p)));
        out.append(p, run);
        p += run;
        piece_ += run;
        if (piece_ == longest_piece) {
            end_piece(out);
            continue;
        }
        if (p == end) break;
        const auto byte = static_cast<unsigned char>(*p++);
        if (byte == '\n') {
            end_piece(out);
        } else if (byte == '\r') {
            end_piece(out);
            after_cr_ = true;
        } else if (!text_only_ || is_text_byte(byte)) {
            out += static_cast<char>(byte);
            ++piece_; // a piece it fills ends at the next turn, or at finish
        } else if (byte == end_of_file_mark) {
            mark_seen_ = true;
        } else {
            fault_ = non_text_byte{byte, offset_ + static_cast<std::size_t>(p - data) - 1};
            return false;
        }
    }
    offset_ += size;
    return true;
}

void line_normaliser::finish(std::string& out) {
    if (!fault_ && piece_ > 0) end_piece(out);
}

file_blocks::file_blocks(const char* path) {
    if (path != nullptr) fd_ = platform::open_regular_file(path, not_regular_);
}

file_blocks::~file_blocks() {
    if (fd_ >= 0) ::close(fd_);
}

bool file_blocks::next(std::string& block) {
    block.resize(filing_block_size);
    if (fd_ < 0 || read_failed_) {
        block.clear();
        return false;
    }
    for (;;) {
        const ssize_t count = ::read(fd_, block.data(), block.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            platform::set_last_error(errno);
            read_failed_ = true;
        }
        block.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return count > 0;
    }
}

namespace {
file_identity identity_from(const struct stat& about) {
    return {about.st_dev, about.st_ino, about.st_size,
            about.st_mtim.tv_sec * 1000000000ll + about.st_mtim.tv_nsec,
            about.st_ctim.tv_sec * 1000000000ll + about.st_ctim.tv_nsec};
}
} // namespace

std::optional<file_identity> file_blocks::identity() const {
    struct stat about {};
    if (fd_ < 0 || ::fstat(fd_, &about) != 0) return std::nullopt;
    return identity_from(about);
}

std::optional<file_identity> identity_of(const char* path) {
    struct stat about {};
    if (path == nullptr || ::stat(path, &about) != 0 || !S_ISREG(about.st_mode))
        return std::nullopt;
    return identity_from(about);
}

} // namespace kestrane
