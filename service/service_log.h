// service_log - one line per conversation, appended to the service's log.
// Callers pass only what may be kept: never a password or key material.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace kestrane::service {

class service_log {
  public:
    // Appends to `path` (created owner-only), or writes to standard error when
    // `path` is "-". Throws std::runtime_error when the file cannot be opened.
    explicit service_log(const std::string& path);
    ~service_log();
    service_log(const service_log&) = delete;
    service_log& operator=(const service_log&) = delete;

    // Writes the UTC time, then `text`, as one line in one write so that
    // lines from concurrent conversations never interleave.
    void write(std::string_view text);

  private:
    int fd_;
    bool owned_;
    std::mutex mutex_;
};

// `value` fit for a log field: outside bytes that are not printable ASCII,
// blanks and '=' become '?', and it is cut to 64 characters.
std::string log_field(std::string_view value);

} // namespace kestrane::service
