// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace kestrane::service {

// Ties an exclusive flock on a side file to an object's lifetime: the constructor returns only
// once the lock is held, and the destructor closes the descriptor that carries it.
file_lock::file_lock(const std::filesystem::path& guarded) {
    const std::string path = guarded.string() + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // close() may change errno, so the reason is kept for the message.
        const int error = errno;
        ::close(fd_);
        throw std::runtime_error(path + ": " + std::strerror(error));
    }
}

file_lock::~file_lock() {
    ::close(fd_); // releases the lock
}

} // namespace kestrane::service
