#include "program_path.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace kestrane::platform {

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

const std::string& program_path() {
    static const std::string path = [] {
        char buffer[PATH_MAX + 1];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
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

std::string keyring_folder() {
    const std::string& own = program_folder();
    return keyring_folder_for(own, !own.empty() && ::access(own.c_str(), W_OK) == 0);
}

std::string keyring_folder_for(const std::string& own, bool own_writable) {
    if (own_writable) return own;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kestrane/";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/share/kestrane/";
}

} // namespace kestrane::platform
