// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// replay_store - the folder store's request keys: the keys of the requests a
// service took, so that a recorded request sent again is refused. Kept in
// DIR/private/replays as one "KEY UNIXTIME" line each (a line "-KEY" takes a
// claim back), for a limited time; processes on one folder share it through
// a lock.
#pragma once

#include "line_journal.h"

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

    // True when `digest` is recorded (a replay).
    bool seen(const std::string& digest);

    // Takes back a claim whose request was not taken after all.
    void release(const std::string& digest);

    // Rewrites the file without the digests older than the keeping time (at
    // start, and on a reload, so that a long-running service does not grow).
    void compact();

  private:
    void take(std::string_view line);

    std::chrono::seconds keep_;
    std::mutex mutex_;
    std::unordered_map<std::string, long long> seen_; // key -> when taken
    line_journal journal_;
};

} // namespace kestrane::service
