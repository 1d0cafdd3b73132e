// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_digest.h"

#include "sha256.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kestrane::service {

namespace {

// Hashes a request incrementally, reducing an armoured one to the bytes its base64 carries. add()
// decides at the first byte of a line whether the input is raw binary, which goes straight to the
// hash, or text, which it gathers into line_ and hands to take_line(). That method moves through
// the stages from start over headers and body to done, and take_base64() decodes the body lines.
// Unfinished lines and leftover bits are kept between calls, so the way the input is cut into
// chunks does not matter; finish() comes last.
constexpr std::size_t longest_line = 4096;

// The value of each base64 digit; -1 for every other byte.
struct base64_table {
    signed char value[256];
    constexpr base64_table() : value() {
        for (int i = 0; i < 256; ++i) value[i] = -1;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<signed char>(i);
            value['a' + i] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(52 + i);
        value[static_cast<unsigned char>('+')] = 62;
        value[static_cast<unsigned char>('/')] = 63;
    }
};
constexpr base64_table base64;

// The cast matters where char is signed: a byte above 0x7f would otherwise index before the table.
int base64_value(char c) {
    return base64.value[static_cast<unsigned char>(c)];
}

std::string trimmed(const std::string& line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

} // namespace

struct request_digest::state {
    sha256_digest digest;
};

request_digest::request_digest() : hash_(std::make_unique<state>()) {}

// Defined here, where state is complete, because unique_ptr must be able to delete it.
request_digest::~request_digest() = default;

void request_digest::hash(const unsigned char* data, std::size_t size) {
    hash_->digest.update(data, size);
}

void request_digest::add(const char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        if (stage_ == stage::binary) {
            hash(reinterpret_cast<const unsigned char*>(data + i), size - i);
            return;
        }
        if (stage_ == stage::done) return;
        const char c = data[i];
        if (stage_ == stage::start && line_.empty() && c != '-' && c != '\r' && c != '\n' &&
            c != ' ' && c != '\t') {
            // Not armour: the bytes are the message.
            stage_ = stage::binary;
            // i has not moved, so the byte that decided the matter is hashed too.
            continue;
        }
        // The rest of the line, taken whole: it ends at its line feed
        // (dropped) or with the character after the longest line.
        const std::size_t span = std::min(size - i, longest_line + 1 - line_.size());
        const auto* feed = static_cast<const char*>(std::memchr(data + i, '\n', span));
        if (feed != nullptr) {
            line_.append(data + i, static_cast<std::size_t>(feed - (data + i)));
            i = static_cast<std::size_t>(feed - data) + 1;
        } else {
            line_.append(data + i, span);
            i += span;
            if (line_.size() <= longest_line) continue;
        }
        take_line();
        line_.clear();
    }
}

void request_digest::take_line() {
    const std::string text = trimmed(line_);
    switch (stage_) {
    case stage::start:
        if (text.rfind("-----BEGIN ", 0) == 0) stage_ = stage::headers;
        break;
    case stage::headers:
        if (text.empty()) {
            stage_ = stage::body;
        } else if (text.find(": ") == std::string::npos) {
            // A body without the blank line before it.
            stage_ = stage::body;
            // The same line is now read as body, so its base64 is not lost. This recurses once
            // only, since the stage has changed.
            take_line();
        }
        break;
    case stage::body:
        // The checksum line or the closing armour line ends the message; add() ignores whatever
        // follows.
        if (text.rfind("-----", 0) == 0 || text.rfind('=', 0) == 0) {
            stage_ = stage::done;
            break;
        }
        take_base64(text);
        break;
    default:
        break;
    }
}

void request_digest::take_base64(const std::string& text) {
    // Decoded a line at a time and hashed in one piece.
    unsigned char bytes[longest_line + 1];
    std::size_t count = 0;
    for (const char c : text) {
        const int v = base64_value(c);
        if (v < 0) continue;
        // bits_ and bit_count_ outlive the line, so a group of four digits may straddle two lines.
        // "TW" gives 19 and 22: 19 * 64 + 22 = 1238 with 12 bits, of which the top 8 are 77 and 4
        // stay for the next digit.
        bits_ = ((bits_ << 6) | static_cast<unsigned>(v)) & 0xffff;
        bit_count_ += 6;
        if (bit_count_ >= 8) {
            bit_count_ -= 8;
            bytes[count++] = static_cast<unsigned char>((bits_ >> bit_count_) & 0xff);
        }
    }
    if (count > 0) hash(bytes, count);
}

std::string request_digest::finish() {
    // The last line may come without a line feed and is still waiting in line_.
    if (!line_.empty() && stage_ != stage::binary) take_line();
    std::string hex = hash_->digest.hex();
    if (hex.empty()) throw std::runtime_error("SHA-256 unavailable");
    return hex;
}

} // namespace kestrane::service
