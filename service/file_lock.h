// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// file_lock - an exclusive lock held for a scope, on a lock file beside the
// file it guards (the guarded file itself is replaced by rename, which would
// leave a lock on it guarding nothing). Works across processes: operator
// commands and running services take the same lock.
#pragma once

#include <filesystem>

namespace kestrane::service {

class file_lock {
  public:
    // Locks "<guarded>.lock" (created owner-only), waiting for another holder
    // to let go. Throws std::runtime_error when the lock file cannot be opened.
    explicit file_lock(const std::filesystem::path& guarded);
    ~file_lock();
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

  private:
    int fd_;
};

} // namespace kestrane::service
