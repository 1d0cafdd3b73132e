// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_key against what a relay can do to a recorded request: every
// re-wrapping of one encryption names it alike, and a fresh encryption of
// the same request does not.
#include "pgp_client.h"
#include "pgp_reframe.h"
#include "request_key.h"

#include <gtest/gtest.h>

namespace kestrane::test {
namespace {

std::string key_of(const std::string& bytes, std::size_t piece = 65536) {
    service::request_key key;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        key.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    return key.key();
}

std::string with_lf(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != '\r') out += c;
    return out;
}

TEST(request_key, re_framing_an_encryption_keeps_its_key_and_a_fresh_one_changes_it) {
    pgp_client client;
    client.make_filer_key("SERVICE");
    const std::string plain = "Entity: IRS1\r\nFilerID: F100\r\nFilerPassword: pw\r\n\r\n" +
                              std::string(5000, 'x') + "\r\n\r\n";
    const std::string armoured = client.encrypt_to("SERVICE", plain);
    const std::string binary = dearmor(armoured);
    const auto packets = split_packets(binary);
    ASSERT_GE(packets.size(), 2u);
    const std::string key = key_of(armoured);
    ASSERT_EQ(key.size(), 64u);

    struct row {
        const char* name;
        std::string bytes;
    };
    const row rows[] = {
        {"the same armour a byte at a time", armoured},
        {"LF line ends", with_lf(armoured)},
        {"no armour", binary},
        {"marker packets, five-octet lengths, armoured",
         enarmor(frame_packets(packets, framing::new_five_octet, 3))},
        {"old-form lengths", frame_packets(packets, framing::old_four_octet, 1)},
        {"partial lengths", enarmor(frame_packets(packets, framing::partial_512, 2))},
        {"something before the armour", "ATDT5551234\r" + armoured},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(key_of(r.bytes, r.name[0] == 't' ? 1 : 65536), key);
    }
    EXPECT_NE(key_of(client.encrypt_to("SERVICE", plain)), key);
}

TEST(request_key, bytes_without_an_encrypted_packet_have_no_key) {
    for (const std::string& bytes :
         {std::string("-----BEGIN PGP MESSAGE-----\r\n\r\nyBRiAAAAAABoZWxsbyB3b3JsZA0K\r\n"
                      "-----END PGP MESSAGE-----\r\n"), // a literal data packet only
          std::string("\xca\x03PGP\xca\x03PGP", 10), std::string("plain text\r\n"),
          std::string(1, '\0')})
        EXPECT_EQ(key_of(bytes), "") << bytes;
}

} // namespace
} // namespace kestrane::test
