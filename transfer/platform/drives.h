// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Removable drives A: and B:, standing for the folders (mount points) named by
// KESTRANE_DRIVE_A and KESTRANE_DRIVE_B.
#pragma once

#include <optional>
#include <string>

namespace kestrane::platform {

// A file that makes a folder count as a medium although it is no mount
// point (a folder standing in for a drive in tests and demonstrations).
inline constexpr const char* medium_marker = ".kestrane-medium";

// The folder of drive `letter` ('A' or 'B') when it names an existing folder
// that holds a medium: a mount point (its device differs from its parent's,
// or it is the root) or a folder holding the medium_marker file.
std::optional<std::string> drive_folder(char letter);

// Bit 0 set when drive A: exists, bit 1 when B: does.
unsigned logical_drives();

// True when `folder` holds any entry but ".", ".." and the medium_marker. A
// folder that cannot be read counts as holding nothing.
bool folder_has_entries(const std::string& folder);

// Copies `from` to `to` byte for byte, creating `to` exclusively (an existing
// file is never overwritten) and flushing it to the medium before returning
// true. On any failure a partly written `to` is removed, errno is kept in the
// last error, and the result is false.
bool copy_file_exclusive(const std::string& from, const std::string& to);

} // namespace kestrane::platform
