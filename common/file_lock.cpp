// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace kestrane {

namespace {

// Takes exclusive flock locks and keeps each for as long as its descriptor stays open. The
// constructor waits its turn, try_lock gives up at once and locked_elsewhere only probes; all
// three go through the retry here, which repeats a call that a signal interrupted. The lock
// belongs to the open file description, so two file_lock objects in one process exclude each other
// too.
int lock_fd(int fd, int how) noexcept {
    int result;
    do {
        result = ::flock(fd, how);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

file_lock::file_lock(const std::filesystem::path& guarded) {
    const std::string path = guarded.string() + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    if (lock_fd(fd, LOCK_EX) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(path + ": " + std::strerror(error));
    }
    fd_ = fd;
}

file_lock::attempt file_lock::try_lock(const std::string& path) noexcept {
    // A lock this object already holds is dropped first, even when the new attempt then fails.
    unlock();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return attempt::failed;
    if (lock_fd(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, which the caller reads on failed.
        const int error = errno;
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? attempt::held_elsewhere : attempt::failed;
    }
    fd_ = fd;
    return attempt::taken;
}

void file_lock::unlock() noexcept {
    if (fd_ < 0) return;
    ::close(fd_); // closing the only descriptor releases the lock
    fd_ = -1;
}

bool locked_elsewhere(const std::string& path) noexcept {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // On a free file the probe itself holds the lock until the close below.
    const bool held = lock_fd(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace kestrane
