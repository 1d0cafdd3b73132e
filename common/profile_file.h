// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// profile_file - reader and writer of the classic initialisation-file format,
// shared by the library and the client so that both treat the one settings
// file alike. Sections and keys are found without regard to ASCII letter
// case; every line the program does not change (other sections, comments,
// blank lines) is kept as it was. Saving replaces the file atomically.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class profile_file {
  public:
    // Reads the file at `path`; a missing or unreadable file reads as empty.
    static profile_file load(const std::string& path);

    // Reads the file's text from memory, with the same rules as load().
    static profile_file parse(std::string_view text);

    // The value of `key` in `section`, trimmed of surrounding blanks and of one
    // pair of enclosing quotes, or nothing when the section or key is absent.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // get(), or `fallback` when absent, cut to `capacity` - 1 bytes as a
    // fixed-size buffer of that capacity would hold it.
    std::string get_text(std::string_view section, std::string_view key, std::string_view fallback,
                         std::size_t capacity) const;

    // The leading decimal integer of the value (0 when it starts with no digit),
    // or `fallback` when the key is absent.
    long get_int(std::string_view section, std::string_view key, long fallback) const;

    // Sets `key` in `section`, replacing the key's line in place or adding it at
    // the end of the section (and the section at the end of the file). A value
    // is one line: it is cut at its first line break.
    void set(std::string_view section, std::string_view key, std::string_view value);

    // Removes `key` from `section`, every line of it when the file repeats it;
    // nothing happens when it is absent.
    void erase(std::string_view section, std::string_view key);

    // The keys of `section` in file order, as spelled in the file.
    std::vector<std::string> keys(std::string_view section) const;

    // Writes the whole file to `path` through a temporary beside it (`path`
    // ".tmp"), flushed to the disk and renamed over the old file: a crash or a
    // full disk leaves the old file or the new one, never a part. Saves of one
    // file, in one process or several, take turns; the temporary a killed save
    // left is reused by the next. Creates missing parent folders. Returns false
    // (the old file untouched, errno telling why) when anything fails.
    bool save(const std::string& path) const;

    // save(), and report_unsaved() when it fails.
    bool save_or_report(const std::string& path) const;

    const std::vector<std::string>& lines() const { return lines_; }

  private:
    struct span {
        std::size_t header; // index of the section's header line
        std::size_t end;    // one past its last line
    };
    std::optional<span> find_section(std::string_view section) const;
    std::optional<std::size_t> find_key(const span& s, std::string_view key) const;

    std::vector<std::string> lines_;
};

// Tells the user on standard error, once per process however often it is
// called, that the settings file at `path` could not be written:
// "Settings not saved: <path>: <text of error>".
void report_unsaved(const std::string& path, int error);

// Where a settings file lives: a name with a folder is used as it is; a bare
// name lies in $XDG_CONFIG_HOME, or ~/.config when that is unset or relative
// (the home from the password database when HOME is unset).
std::string profile_path(const std::string& name);
