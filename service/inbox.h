// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// inbox - accepted filings, stored durably: each is written in full to the
// staging folder, flushed, and only then renamed into DIR/inbox/ with its
// receipt id as its name, so the inbox never holds a partial filing.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrane::service {

// A new receipt id: UTC time and random digits, unique across threads.
std::string new_receipt_id();

class inbox_entry {
  public:
    // Creates the owner-only staging file for `receipt` and holds a lock on
    // it for as long as the entry lives. Throws std::runtime_error when it
    // cannot.
    inbox_entry(const std::filesystem::path& staging, const std::filesystem::path& inbox,
                std::string receipt);
    // Removes the staging file unless the entry was committed.
    ~inbox_entry();
    inbox_entry(const inbox_entry&) = delete;
    inbox_entry& operator=(const inbox_entry&) = delete;

    bool write(const char* data, std::size_t size);

    // Flushes the filing, puts `details` beside it as "<receipt>.txt" and
    // renames the filing to "<receipt>.pdp" in the inbox. False when any step
    // fails; nothing then appears in the inbox.
    bool commit(std::string_view details);

    const std::string& receipt() const { return receipt_; }
    // What failed, for the operator: the step, the file and the system's
    // reason ("cannot write /srv/filing/staging/R.part: No space left on
    // device"); empty while nothing has.
    const std::string& fault() const { return fault_; }

  private:
    bool failed(const std::string& step, const std::filesystem::path& file, int error);

    std::filesystem::path staging_path_;
    std::filesystem::path inbox_;
    std::string receipt_;
    int fd_ = -1;
    bool ok_ = true;
    bool committed_ = false;
    std::string fault_;
};

// Removes the staging files that no conversation holds: those a stopped or
// killed service left behind. A file another service on the same folder is
// receiving (TCP/IP and a modem line side by side) is locked and stays.
// Returns how many were removed.
std::size_t sweep_staging(const std::filesystem::path& staging);

} // namespace kestrane::service
