// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Window placement records: where a window class's window was and whether it
// was maximised, kept between runs in the client's settings file (the one the
// library names in INI.ini_file). One record per window class, in section
// "<record key>-UI_MFC", keys "maximized", "left", "top", "right", "bottom".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A window's outer rectangle (right and bottom one past the last pixel) and
// its maximised flag (nonzero = maximised).
struct placement {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t maximized = 0;
    // A record whose four edges are all 0 counts as not stored.
    bool absent() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    bool operator==(const placement&) const = default;
};

// The record key of a window class: "class " + its class name, trailing blanks removed.
std::string record_key(std::string_view class_name);

// The section of a record: key + "-UI_MFC".
std::string placement_section(std::string_view key);

// Full path of the settings file the records live in.
std::string placement_file();

// The record of `key`; missing keys read as 0, so a missing record is absent().
placement placement_read(std::string_view key);

// Writes the five keys of `key`'s record, keeping the rest of the file, and
// flushes the file to the disk. A failed write leaves the old values.
void placement_write(std::string_view key, const placement& p);
