// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The lines of a text held in memory (a key block, a receipt, a list file),
// each without its LF and without a CR before it.
#pragma once

#include <string_view>

namespace kestrane {

// Calls `visit(line)` for every line of `text`; a last line without a line
// end counts, an empty text has no lines.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        visit(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

} // namespace kestrane
