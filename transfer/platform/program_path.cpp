// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "program_path.h"

#include "home_folder.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::platform {

// Finds the running executable and derives from it the program's folder and name, whether the tree
// is portable, and where the keyrings live. Path, folder and name are worked out on first use and
// kept; the portable marker and the environment are looked at again in each call. If the
// executable's path cannot be read, the folder is empty and portable() is false, so the keyring
// folder comes from the environment or the home folder.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // "tool.v2.bin" becomes "tool.v2"; a name whose only dot comes first, such as ".tool", becomes
    // empty.
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

const std::string& program_path() {
    static const std::string path = [] {
        char buffer[PATH_MAX + 1];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
        // readlink adds no NUL, so the string is built from the returned length.
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }();
    return path;
}

const std::string& program_folder() {
    static const std::string folder = folder_of(program_path());
    return folder;
}

const std::string& program_name() {
    static const std::string name = name_of(program_path());
    return name;
}

bool portable() {
    const std::string& own = program_folder();
    struct stat st {};
    return !own.empty() && ::stat((own + "kestrane-portable").c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

std::string keyring_folder() {
    return keyring_folder_for(program_folder(), portable());
}

std::string keyring_folder_for(const std::string& own, bool is_portable) {
    const char* named = std::getenv("KESTRANE_HOME");
    if (named != nullptr && named[0] != '\0') {
        std::string folder = named;
        if (folder[0] != '/') {
            char cwd[PATH_MAX];
            // Made absolute now, so that a later change of the current folder does not move the
            // result.
            if (::getcwd(cwd, sizeof cwd) != nullptr) folder = std::string(cwd) + "/" + folder;
        }
        if (folder.back() != '/') folder += '/';
        return folder;
    }
    if (is_portable && !own.empty()) return own;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kestrane/";
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.local/share/kestrane/";
}

} // namespace kestrane::platform
