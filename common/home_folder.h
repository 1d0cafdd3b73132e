// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The user's home folder, for the places below it (~/.config, ~/.local/share):
// $HOME when it names a folder by its full path, else the account's entry in
// the password database, so that a missing HOME never means the current folder.
#pragma once

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

// Empty when neither names one.
inline std::string home_folder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}
