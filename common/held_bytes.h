// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// held_bytes - bytes a stream reader has read ahead (to judge or rewrite
// them) and hands out before anything more from its source.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

namespace kestrane {

struct held_bytes {
    std::string bytes;
    std::size_t at = 0;

    bool exhausted() const { return at == bytes.size(); }
    // Copies up to `size` of the bytes not handed out yet into `buffer`;
    // returns the count, 0 once all are out.
    long take(char* buffer, std::size_t size) {
        const std::size_t n = std::min(size, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<long>(n);
    }
};

} // namespace kestrane
