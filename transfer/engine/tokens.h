// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Tokens of a service line: pieces separated by runs of space characters
// (only the space: a tab is part of a token).
#pragma once

#include <string_view>
#include <vector>

namespace kestrane {

// Up to `most` leading tokens of `line`.
inline std::vector<std::string_view> leading_tokens(std::string_view line, std::size_t most) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (tokens.size() < most) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i == line.size()) break;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

} // namespace kestrane
