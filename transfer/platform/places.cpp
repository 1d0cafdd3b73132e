// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "places.h"

#include "home_folder.h"
#include "program_path.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KESTRANE_LIBEXEC_FROM_LIBDIR
#define KESTRANE_LIBEXEC_FROM_LIBDIR "../libexec/kestrane"
#endif

namespace kestrane::platform {

namespace {

constexpr const char* trust_file_name = "trusted-keys.asc";

std::string config_folder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + "/.config";
}

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_program(const std::string& path) {
    return is_file(path) && ::access(path.c_str(), X_OK) == 0;
}

std::string with_slash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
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

std::string library_file_folder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&library_file_folder), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    // The loader may have reached the file through a link (/lib -> usr/lib):
    // the prefix is where the file really lies.
    char real[PATH_MAX];
    if (::realpath(info.dli_fname, real) == nullptr) return {};
    return folder_of(real);
}

program_places default_program_places() {
    program_places places;
    places.host_folder = program_folder();
    if (const std::string lib = library_file_folder(); !lib.empty())
        places.library_folder = with_slash(
            std::filesystem::path(lib + KESTRANE_LIBEXEC_FROM_LIBDIR).lexically_normal().string());
    const char* path = std::getenv("PATH");
    places.path = path != nullptr ? path : "";
    return places;
}

program_search find_program(const std::string& name, const program_places& places) {
    program_search search;
    for (const auto* place : {&places.host_folder, &places.library_folder}) {
        if (place->empty()) continue;
        const std::string folder = with_slash(*place);
        search.looked_in += folder + ", ";
        if (is_program(folder + name)) {
            search.found = folder + name;
            return search;
        }
    }
    search.looked_in += "PATH (" + places.path + ")";
    std::size_t start = 0;
    while (start <= places.path.size()) {
        const auto end = std::min(places.path.find(':', start), places.path.size());
        const std::string folder = places.path.substr(start, end - start);
        // A relative entry ("", ".", "bin") would run whatever lies in the current folder.
        if (!folder.empty() && folder[0] == '/' && is_program(with_slash(folder) + name))
            return {with_slash(folder) + name, search.looked_in};
        start = end + 1;
    }
    return search;
}

} // namespace kestrane::platform
