// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// pgp_reframe - what a relay can do to a recorded OpenPGP message without
// the session key: take the armour off, split it into packets, and put the
// same packets back with other length framing, with marker packets added,
// in armour or not. The test's own packet code (RFC 4880 section 4.2), not
// the service's.
#pragma once

#include <string>
#include <vector>

namespace kestrane::test {

struct pgp_packet {
    unsigned tag = 0;
    std::string body;
};

enum class framing {
    new_five_octet, // new form, one five-octet length each
    old_four_octet, // old form with four-octet lengths where the tag fits in it
    partial_512,    // new form, every body in partial lengths of 512 bytes
};

// The binary message inside `armoured` (RNP takes the armour off).
std::string dearmor(const std::string& armoured);
// `binary` in armour (RNP puts it on).
std::string enarmor(const std::string& binary);

std::vector<pgp_packet> split_packets(const std::string& binary);

// The packets framed anew, with `markers` marker packets ("PGP") before
// the first one.
std::string frame_packets(const std::vector<pgp_packet>& packets, framing how, int markers);

} // namespace kestrane::test
