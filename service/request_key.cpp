// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "request_key.h"

#include "sha256.h"

#include <algorithm>

namespace kestrane::service {

// Finds the first encrypted data packet in a stream of OpenPGP packets and derives a key from its
// tag and first body bytes. add() feeds take_binary(), a state machine that goes from tag to
// length to body and back to tag for the next packet. Its whole position lives in members, so a
// chunk may end anywhere, even inside a length. finish_key() sets the key and ends the walk; a
// byte that cannot start a packet ends it with the key still empty.
request_key::request_key() = default;

request_key::~request_key() = default;

void request_key::add(const char* data, std::size_t size) {
    take_binary(reinterpret_cast<const unsigned char*>(data), size);
}

// OpenPGP packet headers (RFC 4880 section 4.2, RFC 9580 section 4.2): the
// new form with one-, two- and five-octet lengths and partial body lengths,
// and the old form with one-, two-, four-octet or indeterminate lengths.
void request_key::take_binary(const unsigned char* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size && walk_ != walk::failed && walk_ != walk::done) {
        switch (walk_) {
        case walk::tag: {
            const unsigned char b = data[i++];
            // Every packet header has its top bit set. failed is final: later calls skip the loop.
            if ((b & 0x80) == 0) {
                walk_ = walk::failed;
                break;
            }
            tag_byte_ = b;
            length_have_ = 0;
            to_end_ = false;
            // Bit 0x40 marks the new form, with the tag in the low six bits: 0xD2 is tag 18. The
            // old form keeps four tag bits and a length code: 0x85 is tag 1 with two length
            // octets.
            if (b & 0x40) {
                tag_ = b & 0x3f;
                length_need_ = 1; // grows once the first octet is known
            } else {
                tag_ = (b >> 2) & 0x0f;
                static constexpr std::size_t old_sizes[] = {1, 2, 4, 0};
                length_need_ = old_sizes[b & 3];
                if (length_need_ == 0) {
                    to_end_ = true;
                    partial_ = false;
                    walk_ = walk::body;
                    break;
                }
            }
            walk_ = walk::length;
            break;
        }
        case walk::length: {
            // At most five octets are ever needed, which is the size of length_.
            length_[length_have_++] = data[i++];
            const bool new_form = (tag_byte_ & 0x40) != 0 || partial_;
            if (new_form && length_have_ == 1) {
                const unsigned first = length_[0];
                if (first >= 192 && first <= 223) length_need_ = 2;
                if (first == 255) length_need_ = 5;
            }
            // Leaves the switch but stays in the length state, so the next octet may come from a
            // later call.
            if (length_have_ < length_need_) break;
            partial_ = false;
            if (new_form) {
                const unsigned first = length_[0];
                if (first < 192) {
                    left_ = first;
                } else if (first <= 223) {
                    // Two octets continue where one stops, at 192: 193 and 10 give (1 << 8) + 10 +
                    // 192 = 458.
                    left_ = ((first - 192) << 8) + length_[1] + 192;
                } else if (first < 255) {
                    // A partial length is a power of two: 233 & 0x1f is 9, so 512 bytes follow and
                    // then another length. It is at least 1, so a partial part is never empty.
                    left_ = 1ull << (first & 0x1f);
                    partial_ = true;
                } else {
                    left_ = (static_cast<unsigned long long>(length_[1]) << 24) |
                            (static_cast<unsigned long long>(length_[2]) << 16) |
                            (static_cast<unsigned long long>(length_[3]) << 8) | length_[4];
                }
            } else {
                left_ = 0;
                for (std::size_t k = 0; k < length_need_; ++k) left_ = (left_ << 8) | length_[k];
            }
            walk_ = walk::body;
            // An empty body must be settled here, as the body state would wait for a byte that
            // belongs to the next packet. An empty data packet still gets a key, from its tag
            // alone.
            if (left_ == 0 && !partial_) {
                if (tag_ == 9 || tag_ == 18 || tag_ == 20)
                    finish_key();
                else
                    walk_ = walk::tag;
            }
            break;
        }
        case walk::body: {
            const std::size_t take =
                to_end_ ? size - i
                        : static_cast<std::size_t>(std::min<unsigned long long>(left_, size - i));
            // Session-key and marker packets are passed over; the first
            // encrypted data packet (encrypted, integrity-protected, AEAD)
            // makes the key.
            if (tag_ == 9 || tag_ == 18 || tag_ == 20) {
                // prefix_ fills across parts and calls, so splitting the same body differently
                // leaves the key unchanged. Parts of 20 and 50 bytes add 20 and then 12.
                const std::size_t want = std::min(take, key_bytes - prefix_.size());
                prefix_.append(reinterpret_cast<const char*>(data + i), want);
                if (prefix_.size() == key_bytes) {
                    finish_key();
                    return;
                }
            }
            i += take;
            // With no stated length there is nothing to count down, so the walk stays in this
            // body.
            if (to_end_) break;
            left_ -= take;
            if (left_ > 0) break;
            if (partial_) {
                // The next part's length follows, always in the new form.
                length_have_ = 0;
                length_need_ = 1;
                walk_ = walk::length;
            } else if (tag_ == 9 || tag_ == 18 || tag_ == 20) {
                finish_key(); // a body shorter than the key's bytes
            } else {
                walk_ = walk::tag;
            }
            break;
        }
        default:
            return;
        }
    }
}

// Hashes the decoded tag rather than the header byte, so the packet's form does not show: 0xC9 and
// 0xA4 both mean tag 9 and give the same key for the same body.
void request_key::finish_key() {
    sha256_digest digest;
    const unsigned char tag = static_cast<unsigned char>(tag_);
    digest.update(&tag, 1);
    digest.update(prefix_.data(), prefix_.size());
    key_ = digest.hex();
    walk_ = walk::done;
}

} // namespace kestrane::service
