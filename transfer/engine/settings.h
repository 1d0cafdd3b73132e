// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The settings file: section "Settings" of <program name>.INI, read into the
// exported records when the library is loaded and written back at unload.
#pragma once

#include "compression.h"

#include <cstdint>
#include <string>

namespace kestrane {

inline constexpr const char* settings_section = "Settings";

// Defaults of the time limits, in seconds, and the largest accepted (a
// longer one is cut to it, so that milliseconds still fit an int).
inline constexpr int default_connect_timeout = 30;
inline constexpr int default_idle_timeout = 120;
inline constexpr int default_opening_timeout = 60;
inline constexpr int max_timeout = 86400;
// The default bound of a download, in MiB: 4 GiB.
inline constexpr int default_max_download_mb = 4096;

// LIMITS.MaxDownloadMB in bytes; 0 for no bound.
std::uint64_t download_limit_bytes();

// Computes INI.ini_file and the keyring paths, then reads the 22 keys (their
// defaults where absent) into INI, COMstate, PGPKM.PGPuser, LIMITS and
// the Compression setting.
// Fields that are not settings are left alone.
void load_settings();

// Writes the 22 keys, every one every time, keeping the rest of the file.
// Returns false when the file could not be replaced (the old one is intact);
// the first such failure in the process is told on standard error.
bool save_settings();

// The "Compression" setting as it stands ("auto" unless set otherwise).
const std::string& compression_setting();
// Sets it when `text` is one of the values parse_compression knows; false
// (nothing changed) otherwise.
bool set_compression_setting(const char* text);
// What the setting names for the line of INI.Comm_Method.
compression transfer_compression();

// Full path of the settings file INI.ini_file names.
std::string settings_path();

// Copies `value` into a field of `capacity` bytes, cut to capacity - 1 and
// always NUL-terminated.
void copy_text(char* field, std::size_t capacity, const char* value) noexcept;

template <std::size_t N>
void copy_text(char (&field)[N], const char* value) noexcept {
    copy_text(field, N, value);
}

} // namespace kestrane
