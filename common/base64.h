// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The value of each base64 digit (RFC 4648: A-Z, a-z, 0-9, '+', '/'), and
// 0xff for every other byte, so that one test of the high bits finds a
// stranger among several digits at once.
#pragma once

namespace kestrane {

struct base64_table {
    unsigned char value[256];
    constexpr base64_table() : value() {
        for (auto& v : value) v = 0xff;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<unsigned char>(i);
            value['a' + i] = static_cast<unsigned char>(26 + i);
        }
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<unsigned char>(52 + i);
        value[static_cast<unsigned char>('+')] = 62;
        value[static_cast<unsigned char>('/')] = 63;
    }
};

inline constexpr base64_table base64;

// The digit's value, 0 to 63, or 0xff when `c` is no base64 digit.
constexpr unsigned base64_value(char c) noexcept {
    return base64.value[static_cast<unsigned char>(c)];
}

} // namespace kestrane
