// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Times written in UTC, the one zone every stamp of the system is kept in.
#pragma once

#include <ctime>
#include <string>

namespace kestrane {

// ISO 8601 with seconds and the zone letter: 2026-12-18T20:26:08Z.
inline constexpr const char* iso_8601_utc = "%Y-%m-%dT%H:%M:%SZ";

// `t` in UTC, written by strftime's `format`.
inline std::string utc_text(std::time_t t, const char* format = iso_8601_utc) {
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &utc));
}

} // namespace kestrane
