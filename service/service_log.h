// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_log - one line per conversation, appended to the service's log as
// "key=value" fields. Callers pass only what may be kept: never a password
// or key material.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kestrane::service {

class service_log {
  public:
    // Appends to `path` (created owner-only), or writes to standard output
    // when `path` is "-" (for the journal). Throws std::runtime_error when the
    // file cannot be opened.
    explicit service_log(const std::string& path);
    ~service_log();
    service_log(const service_log&) = delete;
    service_log& operator=(const service_log&) = delete;

    // Writes "time=<UTC time> " and `text` as one line in one write so that
    // lines from concurrent conversations never interleave.
    void write(std::string_view text);

    // Opens the file afresh under its name (after a log rotation renamed
    // it). Keeps writing to the old one and returns false when it cannot.
    bool reopen();

  private:
    std::string path_;
    int fd_;
    bool owned_;
    bool failing_ = false; // the last write failed (and was told on standard error)
    std::mutex mutex_;
};

// `value` fit for a log field: outside bytes that are not printable ASCII,
// blanks and '=' become '?', and it is cut to 64 characters.
std::string log_field(std::string_view value);

// `text` in double quotes, with '"' and '\' escaped, for a field whose value
// holds blanks.
std::string log_quoted(std::string_view text);

} // namespace kestrane::service
