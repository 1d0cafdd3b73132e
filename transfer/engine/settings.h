// The settings file: section "Settings" of <program name>.INI, read into the
// exported records when the library is loaded and written back at unload.
#pragma once

#include <string>

namespace kestrane {

inline constexpr const char* settings_section = "Settings";

// Computes INI.ini_file and the keyring paths, then reads the 17 keys (their
// defaults where absent). Fields that are not settings are left alone.
void load_settings();

// Writes the 17 keys, every one every time, keeping the rest of the file.
// Returns false when the file could not be replaced (the old one is intact);
// the first such failure in the process is told on standard error.
bool save_settings();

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
