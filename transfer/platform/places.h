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

} // namespace kestrane::platform
