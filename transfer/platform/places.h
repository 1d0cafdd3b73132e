// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Where the library looks for what it reads but does not own: the agency's
// trust file and its helper programs. Each search also names every place it
// looked, so that a failure can tell the user where to put the file.
#pragma once

#include <string>
#include <vector>

namespace kestrane::platform {

// The places of the trust file, in the order they are tried:
// $KESTRANE_TRUSTED_KEYS alone when it is set; else
// $XDG_CONFIG_HOME/kestrane/trusted-keys.asc (by default under ~/.config),
// /etc/kestrane/trusted-keys.asc and, in a portable tree, trusted-keys.asc
// beside the program.
std::vector<std::string> trusted_keys_places();

// The user's own place of the trust file, where an import puts it:
// $XDG_CONFIG_HOME/kestrane/trusted-keys.asc, or ~/.config/kestrane/... .
std::string user_trusted_keys_path();

// The first of trusted_keys_places() that exists (the one named by
// $KESTRANE_TRUSTED_KEYS whether it exists or not); empty when none does.
std::string trusted_keys_file();

// Where a helper program is looked for, in order.
struct program_places {
    std::string host_folder;    // the host program's folder
    std::string library_folder; // <prefix>/libexec/kestrane/ beside the loaded library
    std::string path;           // a search path in the form of $PATH
};

// The places for this process: the program's folder, the libexec folder
// found from the library's own file (dladdr) and $PATH.
program_places default_program_places();

struct program_search {
    std::string found;     // full path of the program; empty when it is nowhere
    std::string looked_in; // the places looked at, for a message: "A, B, PATH (C:D)"
};

// The first executable regular file named `name` in places.host_folder, then
// places.library_folder, then each folder of places.path. Relative entries
// of the path ("", ".", "bin"), which name folders below the current one,
// are skipped: the program must not come from wherever the user happens to be.
program_search find_program(const std::string& name, const program_places& places);

// The folder holding this library's file, ending with '/'; empty when unknown.
std::string library_file_folder();

} // namespace kestrane::platform
