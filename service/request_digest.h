// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_digest - the SHA-256 of a request's ciphertext as it crosses the
// line. An armoured request is hashed as the binary message its armour
// carries, so that re-wrapping the same ciphertext (other line ends or
// lengths, added armour headers, a dropped checksum) gives the same digest.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kestrane::service {

class request_digest {
  public:
    request_digest();
    ~request_digest();
    request_digest(const request_digest&) = delete;
    request_digest& operator=(const request_digest&) = delete;

    void add(const char* data, std::size_t size);

    // The digest in lower-case hex; call once, after the last add().
    std::string finish();

  private:
    enum class stage { start, headers, body, binary, done };
    void take_line();
    void take_base64(const std::string& text);
    void hash(const unsigned char* data, std::size_t size);

    struct state;
    std::unique_ptr<state> hash_;
    stage stage_ = stage::start;
    std::string line_;
    unsigned bits_ = 0;
    int bit_count_ = 0;
};

} // namespace kestrane::service
