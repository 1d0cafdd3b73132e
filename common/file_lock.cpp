// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "file_lock.h"

#include "last_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrane::platform {

namespace {

int lock_without_waiting(int fd) noexcept {
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

file_lock::attempt file_lock::try_lock(const std::string& path) noexcept {
    unlock();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_last_error(errno);
        return attempt::failed;
    }
    if (lock_without_waiting(fd) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return attempt::held_elsewhere;
        set_last_error(error);
        return attempt::failed;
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
    const bool held = lock_without_waiting(fd) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace kestrane::platform
