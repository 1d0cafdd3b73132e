// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_armour - the request's ASCII armour taken off as the bytes come,
// once: its first line that is not empty must be "-----BEGIN PGP MESSAGE-----"
// (anything else is refused before a byte reaches the decryption), armour
// headers are passed over, the base64 body is decoded a group of four
// characters at a time, and the message ends at "-----END PGP MESSAGE-----".
// The checksum line is passed over unread: the integrity of the message is
// its encrypted packet's (modification detection code or AEAD), which a
// changed byte fails in any case. The service reads requests through it, the
// library an armoured download.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace kestrane {

class request_armour {
  public:
    // `wire` gives the request's bytes as they came: a count, 0 at the end,
    // -1 when the line failed.
    explicit request_armour(std::function<long(char*, std::size_t)> wire);

    // Fills `buffer` with the binary message: the count, 0 once the armour's
    // end line has come, -1 when the wire failed or the armour is broken.
    // Never throws, so that it can feed RNP's callbacks.
    long read(char* buffer, std::size_t size);

    // The first line that is not empty was no armour's first line.
    bool refused() const { return stage_ == stage::refused; }
    // The armour was broken (not cut short by the wire, not refused).
    bool broken() const { return stage_ == stage::broken; }

  private:
    enum class stage { start, headers, body, trailer, done, refused, broken, wire_failed };
    enum class line_state { whole, too_long, ended };
    bool fill();
    line_state next_line(std::string_view& line);
    void take_start();
    void take_lines();
    void decode_body();

    std::function<long(char*, std::size_t)> wire_;
    stage stage_ = stage::start;
    std::vector<char> in_;
    std::size_t in_begin_ = 0;
    std::size_t in_end_ = 0;
    std::size_t line_begin_ = 0; // where the line next_line() gave began
    bool wire_ended_ = false;
    std::vector<unsigned char> out_;
    std::size_t out_begin_ = 0;
    std::size_t out_end_ = 0;
    bool line_start_ = true; // the body's next character begins a line
    bool padded_ = false;    // a '=' ended the data's last group
    unsigned bits_ = 0;
    int bit_count_ = 0;
    bool checksum_seen_ = false;
};

} // namespace kestrane
