// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_key and request_armour against what a relay can do to a recorded
// request: every re-wrapping of one encryption names it alike, and a fresh
// encryption of the same request does not; the armour comes off to RNP's
// reading of it, and what is no armour is refused at its first bytes.
#include "pgp_client.h"
#include "pgp_reframe.h"
#include "request_armour.h"
#include "request_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

namespace kestrane::test {
namespace {

// A wire that hands out `bytes` in pieces of `piece`, then its end, or
// (with `then_fail`) a failing line.
struct scripted_wire {
    std::string bytes;
    std::size_t piece = 65536;
    bool then_fail = false;
    std::size_t at = 0;
    long operator()(char* buffer, std::size_t room) {
        if (at == bytes.size()) return then_fail ? -1 : 0;
        const std::size_t n = std::min({piece, room, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<long>(n);
    }
};

struct taken_off {
    std::string binary;
    long last = 0; // the last read's answer: 0 at the end line, -1 failed
    bool refused = false;
    bool broken = false;
};

taken_off take_off(const std::string& wire, std::size_t piece = 65536, bool then_fail = false) {
    request_armour armour(scripted_wire{wire, piece, then_fail});
    taken_off out;
    char buffer[1000]; // smaller than what one wire chunk decodes to
    while ((out.last = armour.read(buffer, sizeof buffer)) > 0)
        out.binary.append(buffer, static_cast<std::size_t>(out.last));
    out.refused = armour.refused();
    out.broken = armour.broken();
    return out;
}

std::string key_of(const std::string& binary) {
    service::request_key key;
    for (std::size_t at = 0; at < binary.size(); at += 700)
        key.add(binary.data() + at, std::min<std::size_t>(700, binary.size() - at));
    return key.key();
}

std::string with_lf(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != '\r') out += c;
    return out;
}

// Each line of `armoured` through `change`; a line it returns empty-handed
// (std::nullopt) is left out.
template <typename Change>
std::string per_line(const std::string& armoured, Change change) {
    std::string out;
    for (std::size_t at = 0, lf; at < armoured.size(); at = lf + 1) {
        lf = armoured.find('\n', at);
        if (lf == std::string::npos) lf = armoured.size();
        std::string line = armoured.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const std::optional<std::string> changed = change(line)) out += *changed + "\r\n";
    }
    return out;
}

bool is_body(const std::string& line) {
    return line.size() > 40 && line.find(':') == std::string::npos && line[0] != '-';
}

class request_armour_test : public ::testing::Test {
  protected:
    void SetUp() override {
        client.make_filer_key("SERVICE");
        armoured = client.encrypt_to("SERVICE", plain);
        binary = dearmor(armoured);
    }
    // The body in one line of over 4 KiB, blanks after the first line, and
    // armour headers a relay might add.
    std::string one_long_line() const {
        std::string body;
        const std::string out =
            per_line(armoured, [&](const std::string& line) -> std::optional<std::string> {
                if (line.rfind("-----BEGIN", 0) == 0)
                    return line + "  \r\nComment: relayed\r\nVersion: x";
                if (!is_body(line)) return line;
                body += line;
                return std::nullopt;
            });
        const std::size_t blank = out.find("\r\n\r\n") + 4;
        return out.substr(0, blank) + body + "\r\n" + out.substr(blank);
    }
    pgp_client client;
    // Letters that do not compress away, so that the armour runs to many lines.
    static std::string filing() {
        std::mt19937 random(26);
        std::string text;
        for (int i = 0; i < 8000; ++i) text += static_cast<char>('a' + random() % 26);
        return text;
    }
    const std::string plain =
        "Entity: IRS1\r\nFilerID: F100\r\nFilerPassword: pw\r\n\r\n" + filing() + "\r\n\r\n";
    std::string armoured, binary;
};

TEST_F(request_armour_test, every_armouring_of_one_message_gives_its_packets) {
    struct row {
        const char* name;
        std::string wire;
        std::size_t piece;
    };
    const row rows[] = {
        {"as made", armoured, 65536},
        {"a byte at a time", armoured, 1},
        {"LF line ends", with_lf(armoured), 65536},
        {"empty lines before it", "\r\n\r\n" + armoured, 3},
        {"lines of 40 and the rest, no checksum",
         per_line(armoured,
                  [](const std::string& line) -> std::optional<std::string> {
                      if (line.size() == 5 && line[0] == '=') return std::nullopt;
                      if (!is_body(line)) return line;
                      return line.substr(0, 40) + "\r\n" + line.substr(40);
                  }),
         7},
        {"one long body line, trailing blanks, added headers", one_long_line(), 65536},
        {"no empty line before the body",
         per_line(armoured,
                  [](const std::string& line) -> std::optional<std::string> {
                      if (line.empty() || line.find(": ") != std::string::npos) return std::nullopt;
                      return line;
                  }),
         65536},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const taken_off t = take_off(r.wire, r.piece);
        EXPECT_EQ(t.last, 0);
        EXPECT_EQ(t.binary, binary);
    }
}

TEST_F(request_armour_test, what_is_no_armour_is_refused_at_its_first_bytes) {
    // The wire fails after these bytes: a refusal that waited for a line
    // feed would see the failure instead.
    for (const std::string& start :
         {binary.substr(0, 40), std::string("ATDT5551234\r") + armoured.substr(0, 40),
          std::string("-----BEGIN PGP SIGNATURE"), std::string("plain text")}) {
        const taken_off t = take_off(start, 65536, true);
        EXPECT_TRUE(t.refused) << start;
        EXPECT_EQ(t.last, -1);
        EXPECT_EQ(t.binary, "");
    }
}

TEST_F(request_armour_test, a_broken_armour_fails_and_a_cut_one_is_no_refusal) {
    const std::size_t body_at = armoured.find("\r\n\r\n") + 4;
    std::string bad_digit = armoured;
    bad_digit[body_at + 10] = '*';
    std::string data_after_padding = armoured;
    const std::size_t pad = armoured.find("=\r\n");
    if (pad != std::string::npos) data_after_padding.insert(pad + 1, "QUJD");
    const std::string no_end_line = armoured.substr(0, armoured.find("-----END"));
    std::string other_end = armoured;
    other_end.replace(armoured.find("-----END PGP MESSAGE"), 20, "-----END PGP SIGNATURE");
    struct row {
        const char* name;
        std::string wire;
        bool broken;
    };
    const row rows[] = {
        {"a stray character in the body", bad_digit, true},
        {"digits after the padding", data_after_padding, true},
        {"no end line, the wire ends", no_end_line, true},
        {"another armour's end line", other_end, true},
        {"text on the first line", "-----BEGIN PGP MESSAGE----- x\r\n" + armoured, true},
        {"nothing but line ends", "\r\n\r\n", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.wire == armoured) continue; // the message had no padding to follow
        const taken_off t = take_off(r.wire);
        EXPECT_EQ(t.last, -1);
        EXPECT_EQ(t.broken, r.broken);
        EXPECT_FALSE(t.refused);
    }
    // A line that fails in the middle is neither: the conversation tells why.
    const taken_off cut = take_off(armoured.substr(0, body_at + 100), 65536, true);
    EXPECT_EQ(cut.last, -1);
    EXPECT_FALSE(cut.broken);
    EXPECT_FALSE(cut.refused);
}

TEST_F(request_armour_test, re_framing_an_encryption_keeps_its_key_and_a_fresh_one_changes_it) {
    const auto packets = split_packets(binary);
    ASSERT_GE(packets.size(), 2u);
    const std::string key = key_of(binary);
    ASSERT_EQ(key.size(), 64u);
    struct row {
        const char* name;
        std::string armoured;
    };
    const row rows[] = {
        {"marker packets, five-octet lengths",
         enarmor(frame_packets(packets, framing::new_five_octet, 3))},
        {"old-form lengths", enarmor(frame_packets(packets, framing::old_four_octet, 1))},
        {"partial lengths", enarmor(frame_packets(packets, framing::partial_512, 2))},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(key_of(take_off(r.armoured).binary), key);
    }
    EXPECT_NE(key_of(dearmor(client.encrypt_to("SERVICE", plain))), key);
}

TEST(request_key, bytes_without_an_encrypted_packet_have_no_key) {
    for (const std::string& bytes :
         {dearmor("-----BEGIN PGP MESSAGE-----\r\n\r\nyBRiAAAAAABoZWxsbyB3b3JsZA0K\r\n"
                  "-----END PGP MESSAGE-----\r\n"), // a literal data packet only
          std::string("\xca\x03PGP\xca\x03PGP", 10), std::string("plain text\r\n"),
          std::string(1, '\0')})
        EXPECT_EQ(key_of(bytes), "") << bytes;
}

} // namespace
} // namespace kestrane::test
