// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Where the host program lives: stands in for the module file name of the
// running executable. Computed once per process and kept.
#pragma once

#include <string>

namespace kestrane::platform {

// Full path of the running executable (/proc/self/exe).
const std::string& program_path();

// The program's folder, ending with '/'.
const std::string& program_folder();

// The program's file name without folder and without its last extension.
const std::string& program_name();

// True when the program's folder holds a file named "kestrane-portable": a
// portable tree, which keeps its keyrings and trust file beside the program.
bool portable();

// The folder of the user's keyrings, the pinning file, the journal and the
// lock files, ending with '/': $KESTRANE_HOME when set, else the program's
// folder in a portable tree, else $XDG_DATA_HOME/kestrane/ (by default
// ~/.local/share/kestrane/). A relative $KESTRANE_HOME is taken from the
// current folder at the time of the call. The folder is not created here:
// create_folders() in files.h makes it, owner-only, with its parents.
std::string keyring_folder();

// The rule of keyring_folder() for a given program folder and portability.
std::string keyring_folder_for(const std::string& own_folder, bool is_portable);

// Pure forms of the rules above, for any path.
std::string folder_of(const std::string& path); // up to and including the last '/'
std::string name_of(const std::string& path);   // after the last '/', cut at the last '.'

} // namespace kestrane::platform
