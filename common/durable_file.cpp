// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "durable_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane {

// Replaces a file by writing a temporary beside it and renaming that over the name, so a reader
// opens either the old content or the new. The folder is flushed last, because the rename changes
// its entries and not the file. The folder helpers return false on failure, where the writer
// throws.
bool sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool sync_folder_of(const std::filesystem::path& file) {
    return sync_folder(file.parent_path().empty() ? "." : file.parent_path());
}

void write_file_durably(const std::filesystem::path& path, std::string_view content, mode_t mode) {
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
    bool ok = ::fchmod(fd, mode) == 0;
    std::size_t done = 0;
    // A short write advances `done` and the loop sends what is left.
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // Kept before close and unlink can change errno.
    int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw std::runtime_error(path.string() + ": " + std::strerror(error));
    }
    // The new file is in place by now, so a failed flush here is not reported.
    sync_folder_of(path);
}

} // namespace kestrane
