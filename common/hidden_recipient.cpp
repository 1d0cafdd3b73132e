// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "hidden_recipient.h"
#include "rnp_handles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kestrane {

namespace {

// Rewrites the opening of an OpenPGP message so that a session-key packet with an all-zero key id
// becomes one packet for each candidate key. The reader gathers input in held_ and passes the
// whole of it to name_hidden_recipients after each chunk, until that returns a result, the source
// ends or the limit is passed. From then on passing_ stays true: what is held goes out first, then
// reads go straight to the source. The candidate ids are fixed when the reader is built;
// decryption_key_ids can supply them from a keyring.
constexpr unsigned public_key_session = 1;
constexpr unsigned symmetric_session = 3;
constexpr unsigned marker = 10;

struct packet_header {
    unsigned tag = 0;
    std::size_t size = 0;     // octets of the header
    std::uint64_t length = 0; // octets of the body
    bool definite = true;     // false for a partial or an indeterminate length
};

// The header at the start of `bytes` (RFC 4880 section 4.2, RFC 9580
// section 4.2): nothing while it is not whole yet.
std::optional<packet_header> header_at(std::string_view bytes) {
    // Through unsigned char, since a plain char of 0x80 or more may be negative and would spoil
    // the shifts and sums.
    auto octet = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto big_endian = [&](std::size_t from, std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) value = (value << 8) | octet(from + i);
        return value;
    };
    if (bytes.empty()) return std::nullopt;
    const unsigned first = octet(0);
    packet_header h;
    if (first & 0x40) {
        // The new form: one, two or five length octets, or a partial length.
        h.tag = first & 0x3f;
        if (bytes.size() < 2) return std::nullopt;
        const unsigned l0 = octet(1);
        if (l0 < 192) {
            h.size = 2;
            h.length = l0;
        } else if (l0 < 224) {
            h.size = 3;
            if (bytes.size() < 3) return std::nullopt;
            // Two octets cover 192 to 8383: 193 and 0 give (1 << 8) + 0 + 192 = 448.
            h.length = ((l0 - 192) << 8) + octet(2) + 192;
        } else if (l0 == 255) {
            h.size = 6;
            if (bytes.size() < 6) return std::nullopt;
            h.length = big_endian(2, 4);
        } else {
            h.size = 2;
            h.definite = false;
        }
        return h;
    }
    // The old form: one, two or four length octets, or indeterminate.
    h.tag = (first >> 2) & 0x0f;
    // Indexed by the low two bits: 0x85 is tag 1 with a two-octet length, so a three-octet header.
    static constexpr std::size_t length_octets[] = {1, 2, 4, 0};
    const std::size_t n = length_octets[first & 3];
    h.size = 1 + n;
    if (n == 0) {
        h.definite = false;
        return h;
    }
    if (bytes.size() < h.size) return std::nullopt;
    h.length = big_endian(1, n);
    return h;
}

bool hides_its_recipient(std::string_view body) {
    // Version 3: the version octet, then the eight octets of the key id.
    return body.size() >= 9 && body[0] == 3 &&
           std::all_of(body.begin() + 1, body.begin() + 9, [](char c) { return c == 0; });
}

} // namespace

std::optional<std::string> name_hidden_recipients(std::string_view head,
                                                  std::span<const key_id> ids) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = head.substr(at);
        if (rest.empty()) return std::nullopt;
        // A packet starts with the top bit set; armored text, which starts with '-' (0x2d), ends
        // the walk here.
        if ((static_cast<unsigned char>(rest[0]) & 0x80) == 0) break;
        const std::optional<packet_header> h = header_at(rest);
        if (!h) return std::nullopt;
        if (h->tag != public_key_session && h->tag != symmetric_session && h->tag != marker) break;
        if (!h->definite) break;
        // Compared before the cast and the addition, so a length beyond the bytes at hand only
        // asks for more input.
        if (rest.size() - h->size < h->length) return std::nullopt;
        const std::size_t whole = h->size + static_cast<std::size_t>(h->length);
        const std::string_view body = rest.substr(h->size, whole - h->size);
        if (h->tag == public_key_session && !ids.empty() && hides_its_recipient(body)) {
            for (const key_id& id : ids) {
                // The header is reused as it is, because an eight-octet id replaces eight zero
                // octets and the body keeps its length.
                out.append(rest.substr(0, h->size + 1));
                out.append(reinterpret_cast<const char*>(id.data()), id.size());
                out.append(body.substr(9));
            }
        } else {
            out.append(rest.substr(0, whole));
        }
        at += whole;
    }
    // The packet that ended the walk and all that follows it.
    out.append(head.substr(at));
    return out;
}

std::optional<key_id> key_id_of(std::string_view hex) {
    if (hex.size() != 16) return std::nullopt;
    key_id id{};
    for (std::size_t i = 0; i < 16; ++i) {
        const char c = hex[i];
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        if (v < 0) return std::nullopt;
        // Two digits fill an octet, the high one first: "A5" takes it from 0 to 0x0A to 0xA5.
        id[i / 2] = static_cast<unsigned char>((id[i / 2] << 4) | v);
    }
    return id;
}

std::vector<key_id> decryption_key_ids(rnp_ffi_t ffi) {
    std::vector<key_id> ids;
    // A failed listing counts as no keys, and with no ids the packets pass unchanged.
    for (const key_ptr& key : all_keys(ffi).value_or(std::vector<key_ptr>{})) {
        bool secret = false, encrypts = false;
        if (rnp_key_have_secret(key.get(), &secret) != RNP_SUCCESS || !secret) continue;
        if (rnp_key_allows_usage(key.get(), "encrypt", &encrypts) != RNP_SUCCESS || !encrypts)
            continue;
        char* hex = nullptr;
        if (rnp_key_get_keyid(key.get(), &hex) != RNP_SUCCESS) continue;
        if (const std::optional<key_id> id = key_id_of(take_string(hex))) ids.push_back(*id);
    }
    return ids;
}

hidden_recipient_reader::hidden_recipient_reader(reader source, std::vector<key_id> ids,
                                                 std::size_t held_limit)
    : source_(std::move(source)), ids_(std::move(ids)), held_limit_(held_limit) {}

long hidden_recipient_reader::read(char* buffer, std::size_t size) {
    char chunk[4096];
    while (!passing_) {
        const long n = source_(chunk, sizeof chunk);
        // passing_ stays false, so what is held is kept and a later call goes on gathering.
        if (n < 0) return n;
        if (n == 0) break; // the message ended within its head
        held_.append(chunk, static_cast<std::size_t>(n));
        if (std::optional<std::string> named = name_hidden_recipients(held_, ids_)) {
            held_ = std::move(*named);
            break;
        }
        if (held_.size() > held_limit_) break;
    }
    passing_ = true;
    if (held_at_ == held_.size()) return source_(buffer, size);
    // Held bytes and fresh ones are not mixed in one call, so a read may return fewer than `size`
    // before the end.
    const std::size_t n = std::min(size, held_.size() - held_at_);
    std::memcpy(buffer, held_.data() + held_at_, n);
    held_at_ += n;
    return static_cast<long>(n);
}

} // namespace kestrane
