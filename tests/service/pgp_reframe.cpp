// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "pgp_reframe.h"

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <stdexcept>

namespace kestrane::test {

namespace {

std::string through(const std::string& in_text, rnp_result_t (*op)(rnp_input_t, rnp_output_t)) {
    rnp_input_t in = nullptr;
    rnp_output_t out = nullptr;
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(in_text.data()), in_text.size(),
                          false);
    rnp_output_to_memory(&out, 0);
    const rnp_result_t rc = op(in, out);
    uint8_t* data = nullptr;
    size_t size = 0;
    rnp_output_memory_get_buf(out, &data, &size, false);
    std::string text(reinterpret_cast<const char*>(data), size);
    rnp_output_destroy(out);
    rnp_input_destroy(in);
    if (rc != RNP_SUCCESS) throw std::runtime_error("RNP armour step failed");
    return text;
}

rnp_result_t armor_message(rnp_input_t in, rnp_output_t out) {
    return rnp_enarmor(in, out, "message");
}

std::string five_octets(std::size_t n) {
    return std::string{static_cast<char>(0xff), static_cast<char>(n >> 24),
                       static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

} // namespace

std::string dearmor(const std::string& armoured) {
    return through(armoured, rnp_dearmor);
}

std::string enarmor(const std::string& binary) {
    return through(binary, armor_message);
}

std::vector<pgp_packet> split_packets(const std::string& binary) {
    std::vector<pgp_packet> packets;
    std::size_t at = 0;
    auto byte = [&]() -> unsigned {
        if (at >= binary.size()) throw std::runtime_error("packet cut short");
        return static_cast<unsigned char>(binary[at++]);
    };
    while (at < binary.size()) {
        const unsigned ctb = byte();
        if (!(ctb & 0x80)) throw std::runtime_error("not a packet");
        pgp_packet p;
        if (ctb & 0x40) {
            p.tag = ctb & 0x3f;
            for (bool more = true; more;) {
                const unsigned first = byte();
                std::size_t n = 0;
                more = false;
                if (first < 192) {
                    n = first;
                } else if (first < 224) {
                    n = ((first - 192) << 8) + byte() + 192;
                } else if (first < 255) {
                    n = std::size_t{1} << (first & 0x1f);
                    more = true;
                } else {
                    for (int i = 0; i < 4; ++i) n = (n << 8) | byte();
                }
                p.body += binary.substr(at, n);
                at += n;
            }
        } else {
            p.tag = (ctb >> 2) & 0x0f;
            std::size_t n = 0;
            const unsigned type = ctb & 3;
            if (type == 3) {
                n = binary.size() - at;
            } else {
                for (unsigned i = 0; i < (1u << type); ++i) n = (n << 8) | byte();
            }
            p.body = binary.substr(at, n);
            at += n;
        }
        packets.push_back(std::move(p));
    }
    return packets;
}

std::string frame_packets(const std::vector<pgp_packet>& packets, framing how, int markers) {
    std::string out;
    for (int i = 0; i < markers; ++i) out += std::string("\xca\x03PGP", 5); // tag 10, new form
    for (const auto& p : packets) {
        switch (how) {
        case framing::new_five_octet:
            out += static_cast<char>(0xc0 | p.tag);
            out += five_octets(p.body.size());
            out += p.body;
            break;
        case framing::old_four_octet:
            if (p.tag > 15) { // the old form has no room for this tag
                out += static_cast<char>(0xc0 | p.tag);
                out += five_octets(p.body.size());
                out += p.body;
                break;
            }
            out += static_cast<char>(0x80 | (p.tag << 2) | 2);
            out += std::string{
                static_cast<char>(p.body.size() >> 24), static_cast<char>(p.body.size() >> 16),
                static_cast<char>(p.body.size() >> 8), static_cast<char>(p.body.size())};
            out += p.body;
            break;
        case framing::partial_512: {
            out += static_cast<char>(0xc0 | p.tag);
            std::size_t at = 0;
            // Partial lengths may not frame a session-key packet, nor end a
            // body: the last piece has a fixed length.
            if (p.tag == 9 || p.tag == 18 || p.tag == 20 || p.tag == 8 || p.tag == 11) {
                while (p.body.size() - at > 512) {
                    out += static_cast<char>(0xe9); // 2^9
                    out += p.body.substr(at, 512);
                    at += 512;
                }
            }
            out += five_octets(p.body.size() - at);
            out += p.body.substr(at);
            break;
        }
        }
    }
    return out;
}

} // namespace kestrane::test
