// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// replay_store - the digests of the requests a service accepted, so that a
// recorded request sent again is refused. Kept in DIR/private/replays as one
// "DIGEST UNIXTIME" line each (a line "-DIGEST" takes a claim back), for a
// limited time; several services on one folder share it through a lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace kestrane::service {

class replay_store {
  public:
    // Loads `file` (a missing one is empty) and rewrites it without the
    // digests older than `keep`. Throws std::runtime_error when it cannot.
    explicit replay_store(std::filesystem::path file,
                          std::chrono::seconds keep = std::chrono::hours(24 * 30));

    // Records `digest` durably and returns true, or returns false when it is
    // already recorded (a replay). Throws std::runtime_error when the record
    // cannot be written, so that nothing is accepted unrecorded.
    bool claim(const std::string& digest);

    // Takes back a claim whose request was not accepted after all.
    void release(const std::string& digest);

    // Rewrites the file without the digests older than the keeping time (at
    // start, and on a reload, so that a long-running service does not grow).
    void compact();

  private:
    void read_new_lines();
    void append(const std::string& line);

    std::filesystem::path file_;
    std::chrono::seconds keep_;
    std::mutex mutex_;
    std::unordered_map<std::string, long long> seen_; // digest -> when accepted
    off_t read_to_ = 0;
    ino_t inode_ = 0;
};

} // namespace kestrane::service
