// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Advisory whole-file locks (flock) that end with the process holding them,
// however it ends: the kernel drops them when the descriptor goes. The one
// lock of every program: the library's keyring turn and scratch-file marks,
// the service's registry and replay files, the operator commands.
#pragma once

#include <filesystem>
#include <string>

namespace kestrane {

class file_lock {
  public:
    file_lock() = default;
    // Locks "<guarded>.lock" (created owner-only), waiting for another holder
    // to let go: a lock file beside the file it guards, since the guarded file
    // itself is replaced by rename, which would leave a lock on it guarding
    // nothing. Throws std::runtime_error when the lock file cannot be opened.
    explicit file_lock(const std::filesystem::path& guarded);
    ~file_lock() { unlock(); }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

    enum class attempt { taken, held_elsewhere, failed };

    // Opens `path` (created owner-only when missing, never through a link)
    // and tries to lock it exclusively without waiting. On failed, errno
    // says why.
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

} // namespace kestrane
