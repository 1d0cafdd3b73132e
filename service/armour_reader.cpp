// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "armour_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrane::service {

namespace {

// Longer than any armour line a sender writes, short enough that a line
// without end cannot take the service's memory.
constexpr std::size_t longest_line = 64 * 1024;

// The value 0 to 63 of a base64 digit, -1 for anything else. '=' gives -1 too, so decode() deals
// with it before asking here.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

// Feeds one byte into the top of the 24-bit register, bit by bit. The constant includes bit 24, so
// the exclusive-or also clears the bit that was shifted out.
std::uint32_t crc24_update(std::uint32_t crc, unsigned char byte) {
    crc ^= static_cast<std::uint32_t>(byte) << 16;
    for (int i = 0; i < 8; ++i) {
        crc <<= 1;
        if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
    return crc & 0xFFFFFF;
}

} // namespace

// Hands out the next line without its line feed. `input_at_` marks where the unread input starts;
// used input is erased only when more must be read.
bool armour_reader::next_line(std::string& line) {
    for (;;) {
        const char* from = input_.data() + input_at_;
        const std::size_t left = input_.size() - input_at_;
        if (const auto* feed = static_cast<const char*>(std::memchr(from, '\n', left))) {
            line.assign(from, static_cast<std::size_t>(feed - from));
            input_at_ += line.size() + 1;
            return true;
        }
        // Checked before more is read, so at most 64 KiB are left when a chunk of up to 16 KiB is
        // added, and `input_` stays within 80 KiB.
        if (left > longest_line) return false;
        if (source_ended_) {
            if (left == 0) return false;
            // The last line may go without its line feed.
            line.assign(from, left);
            input_at_ = input_.size();
            return true;
        }
        input_.erase(0, input_at_);
        input_at_ = 0;
        char chunk[16 * 1024];
        const long n = source_(chunk, sizeof chunk);
        if (n < 0) return false;
        // Not yet the end for the caller: the loop goes round once more and delivers what is left
        // as the last line.
        if (n == 0) source_ended_ = true;
        input_.append(chunk, static_cast<std::size_t>(std::max(n, 0L)));
    }
}

bool armour_reader::decode(const std::string& text) {
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r') continue;
        if (c == '=') {
            // The flag outlives the line, so a digit after the padding is refused on later lines
            // too.
            padded_ = true;
            continue;
        }
        const int v = base64_value(c);
        if (v < 0 || padded_) return false;
        // `bits_` and `bit_count_` carry over from line to line, so a line may end in the middle
        // of a group of four digits. "TW" gives 19 and 22, twelve bits with the value 1238; the
        // upper eight are 77, 'M', and four bits wait for the next digit.
        bits_ = ((bits_ << 6) | static_cast<unsigned>(v)) & 0xFFFF;
        bit_count_ += 6;
        if (bit_count_ >= 8) {
            bit_count_ -= 8;
            const auto byte = static_cast<unsigned char>((bits_ >> bit_count_) & 0xFF);
            output_.bytes += static_cast<char>(byte);
            crc_ = crc24_update(crc_, byte);
        }
    }
    return true;
}

// One line of the armour; false when it breaks it.
bool armour_reader::take_line(const std::string& raw) {
    const std::string_view line = trimmed(raw);
    switch (stage_) {
    case stage::begin:
        // What comes before the armour is the sender's business.
        if (line.find("-----BEGIN PGP MESSAGE-----") != std::string_view::npos)
            stage_ = stage::headers;
        return true;
    case stage::headers:
        if (line.empty()) {
            stage_ = stage::body;
            return true;
        }
        // A colon is no base64 digit, so a line of data cannot pass for a header here.
        if (line.find(": ") != std::string_view::npos) return true;
        // Data without the empty line before it.
        stage_ = stage::body;
        // The stage is `body` by now, so this goes only one level deep.
        return take_line(raw);
    case stage::body:
        if (line.starts_with("-----")) {
            if (!line.starts_with("-----END PGP MESSAGE-----")) return false;
            stage_ = stage::done;
            return true;
        }
        // decode() has updated `crc_` with every byte so far, so the checksum must come after all
        // the data. Four digits of six bits make exactly the 24 bits compared.
        if (line.size() == 5 && line[0] == '=') {
            // The checksum: four digits of the CRC-24 of the data.
            std::uint32_t sum = 0;
            for (const char c : line.substr(1)) {
                const int v = base64_value(c);
                if (v < 0) return false;
                sum = (sum << 6) | static_cast<unsigned>(v);
            }
            return sum == crc_;
        }
        return decode(std::string(line));
    default:
        return false;
    }
}

long armour_reader::read(char* buffer, std::size_t size) {
    // Headers, empty lines and the checksum yield no bytes, so lines are taken until one does or
    // the armour ends or fails. No more than one line's bytes are held at a time.
    while (output_.exhausted() && stage_ != stage::done && stage_ != stage::failed) {
        output_ = {};
        std::string line;
        if (!next_line(line) || !take_line(line)) stage_ = stage::failed;
    }
    // Bytes decoded before a failure are still handed out, and the -1 follows once they are used
    // up. Data also leaves before its checksum is read, so only the final 0 tells the caller that
    // the message was complete.
    if (!output_.exhausted()) return output_.take(buffer, size);
    return stage_ == stage::done ? 0 : -1;
}

} // namespace kestrane::service
