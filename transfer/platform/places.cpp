// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "places.h"

#include "home_folder.h"
#include "program_path.h"

#include <cstdlib>
#include <sys/stat.h>

namespace kestrane::platform {

namespace {

// Lists the candidate paths of the trust file and picks the first that is a regular file. A path
// named in the environment replaces the whole search and is returned unchecked, so a missing file
// there does not lead on to the other places.
constexpr const char* trust_file_name = "trusted-keys.asc";

std::string config_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.config";
}

bool is_file(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts and a folder does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::string user_trusted_keys_path() {
    const std::string config = config_folder();
    return config.empty() ? std::string() : config + "/kestrane/" + trust_file_name;
}

std::vector<std::string> trusted_keys_places() {
    const char* named = std::getenv("KESTRANE_TRUSTED_KEYS");
    if (named != nullptr && named[0] != '\0') return {named};
    std::vector<std::string> places;
    // Without a configuration folder this place is left out, rather than becoming a path under the
    // root.
    if (const std::string user = user_trusted_keys_path(); !user.empty()) places.push_back(user);
    places.push_back(std::string("/etc/kestrane/") + trust_file_name);
    if (portable()) places.push_back(program_folder() + trust_file_name);
    return places;
}

std::string trusted_keys_file() {
    const char* named = std::getenv("KESTRANE_TRUSTED_KEYS");
    if (named != nullptr && named[0] != '\0') return named;
    for (const auto& place : trusted_keys_places())
        if (is_file(place)) return place;
    return {};
}

} // namespace kestrane::platform
