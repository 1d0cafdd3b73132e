// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "settings_generation.h"

#include "profile_file.h"

namespace kestrane::test {

// Accepts a settings text only when the foreign sections lead it, it ends in a newline, and both
// numbers and the marked texts carry one generation, so a cut-off or mixed save yields nullopt.
std::optional<long> generation_of(const std::string& text) {
    if (text.rfind(foreign_sections, 0) != 0 || text.empty() || text.back() != '\n')
        return std::nullopt;
    const profile_file file = profile_file::parse(text);
    if (file.keys("Settings").size() != 22) return std::nullopt; // every key, whole
    // The -1 default turns a missing number into a rejection.
    const long g = file.get_int("Settings", "COMport", -1);
    if (g < 0 || file.get_int("Settings", "COMbaud", -1) != g) return std::nullopt;
    for (const auto& m : marked_fields())
        if (file.get("Settings", m.key) != marked_value(m.key, g)) return std::nullopt;
    return g;
}

} // namespace kestrane::test
