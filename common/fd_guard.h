// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A file descriptor closed when the scope ends, however it ends.
#pragma once

#include <unistd.h>

namespace kestrane {

struct fd_guard {
    explicit fd_guard(int descriptor = -1) noexcept : fd(descriptor) {}
    ~fd_guard() {
        if (fd >= 0) ::close(fd);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;

    int fd;
};

} // namespace kestrane
