// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "drives.h"

#include "durable_file.h"
#include "fd_guard.h"
#include "last_error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::platform {

// Finds the medium behind a drive letter and puts files on it. drive_folder reads the environment
// and the file system afresh on each call and logical_drives asks it for both letters, so the
// answer can change between two calls. folder_has_entries and copy_file_exclusive take plain paths
// and do not check again that a medium is there.
std::optional<std::string> drive_folder(char letter) {
    const char name[] = {'K', 'E', 'S', 'T', 'R', 'A', 'N',    'E', '_',
                         'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
    const char* folder = std::getenv(name);
    if (folder == nullptr || folder[0] == '\0') return std::nullopt;
    struct stat st {};
    if (::stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    // An empty mount point with nothing mounted is a folder of the system
    // disk: a filing copied there never reaches a medium.
    const std::string path = folder;
    struct stat parent {};
    // On one device a folder and its parent have the same inode number only when they are the same
    // folder, as at the root, where "/.." leads back to "/".
    const bool mounted = ::stat((path + "/..").c_str(), &parent) == 0 &&
                         (parent.st_dev != st.st_dev || parent.st_ino == st.st_ino);
    struct stat marker {};
    const bool marked = ::stat((path + "/" + medium_marker).c_str(), &marker) == 0;
    if (!mounted && !marked) return std::nullopt;
    return path;
}

unsigned logical_drives() {
    return (drive_folder('A') ? 1u : 0u) | (drive_folder('B') ? 2u : 0u);
}

bool folder_has_entries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            std::strcmp(entry->d_name, medium_marker) != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

namespace {

bool copy_bytes(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            // A write may take less than asked: of 65536 bytes read, a first call that takes 40000
            // leaves the next one 25536 from offset 40000.
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += w;
        }
    }
}

} // namespace

bool copy_file_exclusive(const std::string& from, const std::string& to) {
    fd_guard in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) {
        set_last_error(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        set_last_error(errno != 0 ? errno : EINVAL);
        return false;
    }
    // Opened only after the source has proved to be a regular file, so a bad source leaves no
    // empty target. A refusal here returns before the unlink below, which would delete the file
    // already under that name.
    fd_guard out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)};
    if (out.fd < 0) {
        set_last_error(errno);
        return false;
    }
    bool ok = copy_bytes(in.fd, out.fd) && ::fsync(out.fd) == 0;
    const int saved = errno;
    // close stands first so that it runs even when the copy failed; its own failure counts too, as
    // a write error may be reported only then.
    ok = ::close(out.fd) == 0 && ok;
    out.fd = -1;
    if (!ok) {
        ::unlink(to.c_str());
        set_last_error(saved != 0 ? saved : EIO);
        return false;
    }
    sync_folder_of(to);
    return true;
}

} // namespace kestrane::platform
