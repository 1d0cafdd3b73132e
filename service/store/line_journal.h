// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// line_journal - a file of records, one line each, that several processes
// append to under a lock and each folds into its own copy in memory: every
// step first reads what the others appended since (a file replaced whole by
// a compaction is read afresh), so that all of them see the same records in
// the same order. The folder store's small shared tables are kept this way.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kestrane::service {

class line_journal {
  public:
    // `take` folds one line (without its line feed) into the caller's copy;
    // `reset` empties that copy before the file is read from its start.
    line_journal(std::filesystem::path file, std::function<void(std::string_view)> take,
                 std::function<void()> reset);

    // Under the file's lock: catches up, then runs `step`, which may call
    // append(). Throws std::runtime_error when the file cannot be read.
    void locked(const std::function<void()>& step);

    // Appends `lines` (each ended by a line feed) and folds them in; only
    // inside locked(). With `durable` the data is on the disk on return.
    void append(const std::string& lines, bool durable);

    // Replaces the file with `lines` and reads it back; only inside locked().
    void rewrite(const std::string& lines);

    const std::filesystem::path& file() const { return file_; }

  private:
    void catch_up();

    std::filesystem::path file_;
    std::function<void(std::string_view)> take_;
    std::function<void()> reset_;
    off_t read_to_ = 0;
    ino_t inode_ = 0;
    bool torn_ = false; // the file ends within a line
};

} // namespace kestrane::service
