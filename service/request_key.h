// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_key - what names one encryption of a request, so that a recorded
// request sent again is known however it is re-wrapped. It reads the binary
// message as the armour gives it (request_armour: other line ends or
// lengths, added armour headers, a dropped checksum change nothing), walks
// the OpenPGP packets past everything outside the encryption (session-key packets, marker packets)
// whatever their length framing, and the key is the SHA-256 of the encrypted data packet's tag and
// first bytes of its body: its random prefix (or IV, or salt), which only the sender could have
// made and which no one without the session key can change and still be read. The key is known once
// those bytes have passed, before anything of the request can be decrypted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kestrane::service {

class request_key {
  public:
    request_key();
    ~request_key();
    request_key(const request_key&) = delete;
    request_key& operator=(const request_key&) = delete;

    // Takes the next bytes of the binary message.
    void add(const char* data, std::size_t size);

    // The key in lower-case hex once the bytes that make it have passed (or
    // the encrypted packet ended before); empty until then, and for ever when
    // the bytes are no OpenPGP message with an encrypted data packet.
    const std::string& key() const { return key_; }

    // How many bytes of the encrypted packet's body make the key.
    static constexpr std::size_t key_bytes = 32;

  private:
    void take_binary(const unsigned char* data, std::size_t size);
    void finish_key();

    // The packet walk over the binary message.
    enum class walk { tag, length, body, failed, done };
    walk walk_ = walk::tag;
    unsigned char tag_byte_ = 0;
    unsigned tag_ = 0;
    bool partial_ = false;         // the body goes on after this part
    bool to_end_ = false;          // an old indeterminate length: the rest is the body
    unsigned char length_[5] = {}; // the length octets read so far
    std::size_t length_have_ = 0;
    std::size_t length_need_ = 0;
    unsigned long long left_ = 0; // bytes of this body part still to come
    std::string prefix_;          // the encrypted packet's first body bytes
    std::string key_;
};

} // namespace kestrane::service
