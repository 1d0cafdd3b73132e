// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_armour.h"

#include "base64.h"

#include <algorithm>
#include <cstring>

namespace kestrane {

namespace {

// Strips ASCII armour from a stream pulled from the wire on demand and hands the binary message
// out in pieces of the size the caller asks for. read() serves decoded bytes from out_ and, when
// they run out, runs one step chosen by stage_: opening line, headers, body, then checksum and end
// line. The steps share in_, which fill() tops up, and each leaves in_begin_ at the first byte it
// did not use. Bytes decoded before a fault are still delivered before read() returns -1.
constexpr std::string_view begin_line = "-----BEGIN PGP MESSAGE-----";
constexpr std::string_view end_line = "-----END PGP MESSAGE-----";
constexpr std::size_t longest_line = 4096;
constexpr std::size_t wire_chunk = 64 * 1024;

std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

} // namespace

// A full in_ of 65536 digits decodes to 49152 bytes, and the at most six bits carried over from
// before complete no further byte, so decode_body() can write to out_ without checking its bounds.
request_armour::request_armour(std::function<long(char*, std::size_t)> wire)
    : wire_(std::move(wire)), in_(wire_chunk), out_(wire_chunk / 4 * 3 + 4) {}

long request_armour::read(char* buffer, std::size_t size) {
    // A step may yield no bytes, as a header line or a run of white space does, so steps repeat
    // until there is output or a final stage.
    while (out_begin_ == out_end_) {
        switch (stage_) {
        case stage::done:
            return 0;
        case stage::refused:
        case stage::broken:
        case stage::wire_failed:
            return -1;
        case stage::start:
            take_start();
            break;
        case stage::headers:
        case stage::trailer:
            take_lines();
            break;
        case stage::body:
            decode_body();
            break;
        }
    }
    const std::size_t n = std::min(size, out_end_ - out_begin_);
    std::memcpy(buffer, out_.data() + out_begin_, n);
    out_begin_ += n;
    return static_cast<long>(n);
}

bool request_armour::fill() {
    if (wire_ended_ || stage_ == stage::wire_failed) return false;
    if (in_begin_ > 0) {
        std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
        in_end_ -= in_begin_;
        in_begin_ = 0;
    }
    // With no room left the wire would be asked for 0 bytes, and its answer of 0 would be taken
    // for the end.
    if (in_end_ == in_.size()) return false;
    const long n = wire_(in_.data() + in_end_, in_.size() - in_end_);
    if (n < 0) {
        stage_ = stage::wire_failed;
        return false;
    }
    if (n == 0) {
        wire_ended_ = true;
        return false;
    }
    in_end_ += static_cast<std::size_t>(n);
    return true;
}

// The next line, trimmed, its line feed taken; the last line of a wire
// that ended without one counts as whole.
request_armour::line_state request_armour::next_line(std::string_view& line) {
    for (;;) {
        const char* from = in_.data() + in_begin_;
        const std::size_t have = in_end_ - in_begin_;
        if (const auto* feed = static_cast<const char*>(std::memchr(from, '\n', have))) {
            const auto length = static_cast<std::size_t>(feed - from);
            if (length > longest_line) return line_state::too_long;
            line = trimmed(std::string_view(from, length));
            // Kept so that take_lines() can step back and leave this line to the body decoder.
            line_begin_ = in_begin_;
            in_begin_ += length + 1;
            return line_state::whole;
        }
        // At most 4096 bytes wait for their line feed, far fewer than in_ holds, so the fill()
        // below has room.
        if (have > longest_line) return line_state::too_long;
        if (!fill()) {
            if (!wire_ended_ || have == 0) return line_state::ended;
            line = trimmed(std::string_view(from, have));
            line_begin_ = in_begin_;
            in_begin_ = in_end_;
            return line_state::whole;
        }
    }
}

// Judged as the first characters come, so that a request that is no armour
// (binary packets, say) is refused without waiting for a line feed.
void request_armour::take_start() {
    std::size_t skipped = 0;
    for (;;) {
        while (in_begin_ < in_end_ && (in_[in_begin_] == '\r' || in_[in_begin_] == '\n')) {
            ++in_begin_;
            ++skipped;
        }
        const std::string_view have(in_.data() + in_begin_, in_end_ - in_begin_);
        const std::size_t compared = std::min(have.size(), begin_line.size());
        // Only what has arrived is compared: "-----BEG" matches so far and waits for more, while a
        // wrong first byte is refused at once. The cap on skipped line ends stops an endless run
        // of them.
        if (have.substr(0, compared) != begin_line.substr(0, compared) || skipped > longest_line) {
            stage_ = stage::refused;
            return;
        }
        if (compared == begin_line.size()) break;
        if (!fill()) {
            // A wire that ends inside the opening line, or before it, counts as broken, not
            // refused; a wire failure keeps its own stage so that broken() stays false.
            if (stage_ != stage::wire_failed) stage_ = stage::broken;
            return;
        }
    }
    std::string_view line;
    // The loop compared only the first 27 characters; text after them on the same line makes the
    // armour broken here.
    if (next_line(line) != line_state::whole || line != begin_line) {
        if (stage_ != stage::wire_failed) stage_ = stage::broken;
        return;
    }
    stage_ = stage::headers;
}

// Armour headers up to their empty line, or after the body the checksum
// and the end line.
void request_armour::take_lines() {
    std::string_view line;
    if (next_line(line) != line_state::whole) {
        if (stage_ != stage::wire_failed) stage_ = stage::broken;
        return;
    }
    if (stage_ == stage::headers) {
        if (line.empty()) {
            stage_ = stage::body;
        } else if (line.find(": ") == std::string_view::npos) {
            // A body without the empty line before it, as RNP reads it too.
            in_begin_ = line_begin_;
            stage_ = stage::body;
        }
        return;
    }
    if (line.empty()) return;
    // One checksum line is passed over; a second one falls through to the comparison below and
    // breaks the armour.
    if (line.front() == '=' && !checksum_seen_) {
        checksum_seen_ = true;
        return;
    }
    stage_ = line == end_line ? stage::done : stage::broken;
}

// Whole groups of four digits are decoded at once; line ends, white space
// and a group cut by a line end take the slow way, a character at a time.
void request_armour::decode_body() {
    // The wire ending here means that no end line came, so the message is cut short.
    if (in_begin_ == in_end_ && !fill()) {
        if (stage_ != stage::wire_failed) stage_ = stage::broken;
        return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(in_.data()) + in_begin_;
    const auto* const end = reinterpret_cast<const unsigned char*>(in_.data()) + in_end_;
    unsigned char* o = out_.data();
    while (p < end) {
        // The checksum line or the armour's end line ends the data.
        if (line_start_ && (*p == '=' || *p == '-')) {
            // p stays on the '=' or '-', so that next_line() later reads that line from its first
            // character.
            stage_ = stage::trailer;
            break;
        }
        // Groups can be taken whole only when no bits are left over from a split group; after
        // padding, the slow way must see each digit to reject it.
        if (bit_count_ == 0 && !padded_) {
            const unsigned char* q = p;
            while (end - q >= 4) {
                const unsigned a = base64.value[q[0]], b = base64.value[q[1]],
                               c = base64.value[q[2]], d = base64.value[q[3]];
                // One test covers four characters: a value above 63 in any of them leaves the
                // group to the slow way.
                if (((a | b | c | d) & 0xc0) != 0) break;
                // Values 19, 22, 5 and 46 make 0x4d616e, written as the bytes 4d, 61 and 6e.
                const unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
                o[0] = static_cast<unsigned char>(group >> 16);
                o[1] = static_cast<unsigned char>(group >> 8);
                o[2] = static_cast<unsigned char>(group);
                o += 3;
                q += 4;
            }
            if (q != p) {
                line_start_ = false;
                p = q;
                continue;
            }
        }
        const unsigned char c = *p++;
        if (c == '\n') {
            line_start_ = true;
            continue;
        }
        // Blanks leave line_start_ as it is, so an indented '=' or '-' still ends the body.
        if (c == '\r' || c == ' ' || c == '\t') continue;
        line_start_ = false;
        if (c == '=') {
            padded_ = true;
            continue;
        }
        const unsigned v = base64.value[c];
        if (v > 63 || padded_) {
            stage_ = stage::broken;
            break;
        }
        // No more than 12 bits are ever pending: up to six left over and six new. Three digits
        // before a '=' give two bytes, and their last two bits are never written.
        bits_ = ((bits_ << 6) | v) & 0xffffff;
        bit_count_ += 6;
        if (bit_count_ >= 8) {
            bit_count_ -= 8;
            *o++ = static_cast<unsigned char>(bits_ >> bit_count_);
        }
    }
    in_begin_ = static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(in_.data()));
    // Writing restarts at the front of out_, which is sound because read() calls this only once
    // out_ is drained.
    out_begin_ = 0;
    out_end_ = static_cast<std::size_t>(o - out_.data());
}

} // namespace kestrane
