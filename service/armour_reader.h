// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// armour_reader - the binary OpenPGP message inside an ASCII-armoured one,
// taken off as it streams: the "-----BEGIN PGP MESSAGE-----" line, its
// armour headers, the base64 lines (any length, LF or CR LF, blanks around
// them), the checksum when there is one, and the end line. The service reads
// the packets itself before the decryption sees them (see hidden_recipient).
#pragma once

#include "held_bytes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kestrane::service {

class armour_reader {
  public:
    using reader = std::function<long(char* buffer, std::size_t size)>;
    explicit armour_reader(reader source) : source_(std::move(source)) {}

    // The count of message bytes, 0 once the end line has been read, -1 when
    // the source failed or the armour is broken (a line too long, a byte that
    // is no base64 digit, a checksum that does not match, no end line).
    long read(char* buffer, std::size_t size);

  private:
    bool next_line(std::string& line);
    bool take_line(const std::string& line);
    bool decode(const std::string& line);

    enum class stage { begin, headers, body, done, failed };
    reader source_;
    stage stage_ = stage::begin;
    std::string input_;
    std::size_t input_at_ = 0;
    bool source_ended_ = false;
    held_bytes output_; // decoded, not handed out yet
    std::uint32_t crc_ = 0xB704CE; // RFC 4880 section 6.1
    unsigned bits_ = 0;
    int bit_count_ = 0;
    bool padded_ = false; // a '=' has ended the data
};

} // namespace kestrane::service
