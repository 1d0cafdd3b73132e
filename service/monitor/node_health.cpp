// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "node_health.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::monitor {

std::string node_health::reason() const {
    if (draining) return "draining: the service is stopping";
    if (!keys_loaded) return "the service keys are not loaded";
    if (!store_ok) return "store unavailable: " + store_detail;
    return "ready";
}

namespace {

std::string fault(const std::filesystem::path& path, const char* what) {
    return path.string() + ": " + what + ": " + std::strerror(errno);
}

// Opening the folder itself reaches it through every folder above, which a
// mere stat of a cached entry would not prove.
std::string check_folder(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fault(path, "cannot open the folder");
    ::close(fd);
    if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0)
        return fault(path, "cannot read and write the folder");
    return {};
}

} // namespace

std::string probe_folder_store(const std::filesystem::path& staging,
                               const std::filesystem::path& inbox) {
    for (const auto& folder : {inbox, staging})
        if (auto why = check_folder(folder); !why.empty()) return why;
    std::string name = (staging / ".health-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return fault(staging, "cannot create a file");
    const bool written = ::write(fd, "ok\n", 3) == 3;
    const int saved = errno;
    ::close(fd);
    ::unlink(name.c_str());
    if (!written) {
        errno = saved;
        return fault(staging, "cannot write a file");
    }
    return {};
}

} // namespace kestrane::monitor
