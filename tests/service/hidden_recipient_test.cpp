// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// name_hidden_recipients over the packet forms a sender may use (RFC 4880
// section 4.2, RFC 9580 section 4.2), and its reader fed a byte at a time.
#include "hidden_recipient.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrane::test {
namespace {

// The two ids share no byte, so a packet named with the wrong one cannot pass for the other.
const key_id first_id = {1, 2, 3, 4, 5, 6, 7, 8};
const key_id second_id = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8};
// The order counts: the expected output holds the copy for first_id before the one for second_id.
const key_id ids[] = {first_id, second_id};

// Takes ints, so values above 0x7F need no cast at the call, and zero bytes are kept where a C
// string would end.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (const int b : list) out += static_cast<char>(b);
    return out;
}

// A version 3 public-key session key packet's body for `id`, with a session
// key part `size` bytes long.
std::string session_body(const key_id& id, std::size_t size = 40) {
    // The version octet comes first, so the key id fills offsets 1 to 8; the tests overwrite it
    // from begin() + 1. With one more octet before the session key part, the body is size + 10
    // bytes: 50 by default.
    std::string body = "\x03" + std::string(reinterpret_cast<const char*>(id.data()), 8) + "\x12";
    for (std::size_t i = 0; i < size; ++i) body += static_cast<char>('a' + i % 26);
    return body;
}
// Value-initialised to eight zero octets, the key id by which OpenPGP marks a recipient that is
// not named.
const key_id wildcard{};

// The caller picks a length form that can hold the length: one octet below 192, two octets from
// 192 to 8383, five for any 32-bit length. Two octets carry length - 192, so 310 gives 118 and is
// written 0xC0 0x76.
std::string new_header(unsigned tag, std::size_t length, int octets) {
    std::string h(1, static_cast<char>(0xC0 | tag));
    if (octets == 1) return h + static_cast<char>(length);
    if (octets == 2)
        return h + static_cast<char>(((length - 192) >> 8) + 192) +
               static_cast<char>((length - 192) & 0xFF);
    return h + bytes({0xFF, int(length >> 24), int((length >> 16) & 0xFF),
                      int((length >> 8) & 0xFF), int(length & 0xFF)});
}

// The low two bits of the tag octet give the size of the length field: 0, 1 and 2 stand for one,
// two and four octets. Tag 1 with four octets starts with 0x86. The length follows with its
// highest octet first, so 310 in two octets is 0x01 0x36.
std::string old_header(unsigned tag, std::size_t length, int octets) {
    const int type = octets == 1 ? 0 : octets == 2 ? 1 : 2;
    std::string h(1, static_cast<char>(0x80 | (tag << 2) | type));
    for (int i = octets - 1; i >= 0; --i) h += static_cast<char>((length >> (8 * i)) & 0xFF);
    return h;
}

std::string new_packet(unsigned tag, const std::string& body, int octets = 1) {
    return new_header(tag, body.size(), octets) + body;
}
std::string old_packet(unsigned tag, const std::string& body, int octets = 1) {
    return old_header(tag, body.size(), octets) + body;
}

// An integrity-protected data packet in partial lengths, as streaming
// senders write it: a 512-byte part, then the last part.
const std::string data_packet =
    bytes({0xD2, 0xE9}) + std::string(512, 'D') + bytes({0x05}) + "tail!";
// Five bytes in all: tag octet, length 3 and the text. The reader test below counts on this being
// shorter than its small limit.
const std::string marker = new_packet(10, "PGP");
// A session key packet for a passphrase holds no key id, so it has to be stepped over unchanged.
const std::string symmetric = new_packet(3, bytes({4, 9, 3, 2}) + "saltsalt" + bytes({0x60}));

struct named_case {
    const char* name;
    std::string head;
    // Empty when the head is still incomplete; equal to the input when nothing is to be renamed.
    std::optional<std::string> expected;
};

TEST(hidden_recipient, names_every_wildcard_session_key_packet_in_each_packet_form) {
    // A 310-byte body, because the new two-octet form cannot express a length below 192; the
    // 50-byte one serves the other forms.
    const std::string big = session_body(wildcard, 300);
    const std::string small = session_body(wildcard);
    // Builds the expected replacement: one whole packet for each of our ids, alike but for the id
    // and framed in the same length form as the original. A 52-byte wildcard packet thus becomes
    // 104 bytes.
    auto copies = [&](auto frame, const std::string& body, int octets) {
        std::string out;
        for (const key_id& id : ids) {
            std::string copy = body;
            std::copy(id.begin(), id.end(), copy.begin() + 1);
            out += frame(1, copy, octets);
        }
        return out;
    };
    auto as_new = [](unsigned t, const std::string& b, int o) { return new_packet(t, b, o); };
    auto as_old = [](unsigned t, const std::string& b, int o) { return old_packet(t, b, o); };
    const std::string named_to_us = new_packet(1, session_body(first_id));
    // Zeros stand where version 3 has its key id, so only the version octet tells that this is no
    // wildcard.
    const std::string v6 = new_packet(1, "\x06" + std::string(8, '\0') + "rest");
    // The unchanged cases give back their input exactly, while the cut ones give no answer. Even
    // whole session key packets give none until the data packet begins, since another recipient
    // may still follow.
    const named_case cases[] = {
        {"new form, one-octet length", new_packet(1, small) + data_packet,
         copies(as_new, small, 1) + data_packet},
        {"new form, two-octet length", new_packet(1, big, 2) + data_packet,
         copies(as_new, big, 2) + data_packet},
        {"new form, five-octet length", new_packet(1, small, 5) + data_packet,
         copies(as_new, small, 5) + data_packet},
        {"old form, one-octet length", old_packet(1, small, 1) + data_packet,
         copies(as_old, small, 1) + data_packet},
        {"old form, two-octet length", old_packet(1, big, 2) + data_packet,
         copies(as_old, big, 2) + data_packet},
        {"old form, four-octet length", old_packet(1, small, 4) + data_packet,
         copies(as_old, small, 4) + data_packet},
        {"after a marker and a symmetric one, before another recipient",
         marker + symmetric + new_packet(1, small) + named_to_us + data_packet,
         marker + symmetric + copies(as_new, small, 1) + named_to_us + data_packet},
        {"a named recipient stays", named_to_us + data_packet, named_to_us + data_packet},
        {"a version 6 packet stays", v6 + data_packet, v6 + data_packet},
        {"old indeterminate length: left to RNP", bytes({0x87}) + small + data_packet,
         bytes({0x87}) + small + data_packet},
        {"partial length on a session key packet: left to RNP",
         bytes({0xC1, 0xE0}) + small + data_packet, bytes({0xC1, 0xE0}) + small + data_packet},
        {"no packet at all", "-----BEGIN", "-----BEGIN"},
        {"wildcard after the data packet is data", data_packet + new_packet(1, small),
         data_packet + new_packet(1, small)},
        // The head is not whole yet: more bytes are needed to know.
        {"cut in the tag's length", bytes({0xC1}), std::nullopt},
        {"cut in a two-octet length", bytes({0xC1, 0xC0}), std::nullopt},
        {"cut in a five-octet length", bytes({0xC1, 0xFF, 0, 0}), std::nullopt},
        {"cut in an old four-octet length", bytes({0x86, 0, 0}), std::nullopt},
        {"cut in the body", new_packet(1, small).substr(0, 20), std::nullopt},
        {"cut before the data packet", marker + new_packet(1, small), std::nullopt},
    };
    for (const named_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_hidden_recipients(c.head, ids), c.expected);
    }
    const std::string hidden = new_packet(1, small) + data_packet;
    // With no id to put in, the wildcard packet must stay and not vanish from the message.
    EXPECT_EQ(name_hidden_recipients(hidden, {}), hidden) << "without ids of ours";
}

TEST(hidden_recipient, the_reader_holds_back_only_the_head_and_passes_the_rest_as_it_came) {
    const std::string small = session_body(wildcard);
    const std::string message = marker + new_packet(1, small) + data_packet;
    std::string named_body = small;
    // Skips the version octet, so only the eight id octets change and the packet length stays
    // right.
    std::copy(first_id.begin(), first_id.end(), named_body.begin() + 1);
    const std::string expected = marker + new_packet(1, named_body) + data_packet;
    // The limit of 8 falls inside the session key packet, which starts after the five marker
    // bytes. The lone marker ends before any data packet, so its held bytes must come out at the
    // end of input.
    struct reading {
        const char* name;
        std::string input;
        std::size_t held_limit;
        std::string expected;
    };
    const reading readings[] = {
        {"named", message, 64 * 1024, expected},
        {"a head longer than the limit passes unchanged", message, 8, message},
        {"a message that ends within its head passes unchanged", marker, 64 * 1024, marker},
    };
    for (const reading& r : readings) {
        SCOPED_TRACE(r.name);
        std::size_t at = 0;
        // One byte at a time, as a slow line hands them out.
        hidden_recipient_reader reader(
            [&](char* buffer, std::size_t size) -> long {
                // Zero tells the reader that the input has ended; a negative value, as in the last
                // check, tells it of a failure.
                if (size == 0 || at == r.input.size()) return 0;
                buffer[0] = r.input[at++];
                return 1;
            },
            {first_id}, r.held_limit);
        std::string out;
        // Smaller than the head, so what was held back has to come out over several reads without
        // loss or repetition.
        char buffer[7];
        for (long n; (n = reader.read(buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        EXPECT_EQ(out, r.expected);
    }
    // A failing source must show as -1 to the caller; a 0 would make a broken connection look like
    // a complete message.
    hidden_recipient_reader failing([](char*, std::size_t) -> long { return -1; }, {first_id});
    char buffer[4];
    EXPECT_EQ(failing.read(buffer, sizeof buffer), -1);
}

// Upper and lower case digits may be mixed. Fourteen digits, or a letter beyond f in the last
// place, give no id instead of a partial one.
TEST(hidden_recipient, key_ids_are_read_from_sixteen_hex_digits) {
    EXPECT_EQ(key_id_of("0102030405060708"), first_id);
    EXPECT_EQ(key_id_of("f1F2f3F4f5F6f7F8"), second_id);
    EXPECT_EQ(key_id_of("01020304050607"), std::nullopt);
    EXPECT_EQ(key_id_of("010203040506070g"), std::nullopt);
}

} // namespace
} // namespace kestrane::test
