// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Advisory whole-file locks (flock) that end with the process holding them,
// however it ends: the kernel drops them when the descriptor goes.
#pragma once

#include <string>

namespace kestrane::platform {

class file_lock {
  public:
    file_lock() = default;
    ~file_lock() { unlock(); }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    enum class attempt { taken, held_elsewhere, failed };

    // Opens `path` (created owner-only when missing, never through a link)
    // and tries to lock it exclusively without waiting. On failed the last
    // error is set.
    attempt try_lock(const std::string& path) noexcept;

    // Releases the lock and closes the file; the file stays.
    void unlock() noexcept;

    bool locked() const noexcept { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// True when another open description of the existing file `path` holds a
// lock on it; false when it is free or cannot be opened.
bool locked_elsewhere(const std::string& path) noexcept;

} // namespace kestrane::platform
