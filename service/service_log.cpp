// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "service_log.h"

#include "utc_time.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace kestrane::service {

namespace {

int open_log(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

} // namespace

// Starts out as standard output, not owned, so that the destructor and reopen leave descriptor 1
// alone.
service_log::service_log(const std::string& path) : path_(path), fd_(1), owned_(false) {
    if (path == "-") return;
    fd_ = open_log(path);
    if (fd_ < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
    owned_ = true;
}

service_log::~service_log() {
    if (owned_) ::close(fd_);
}

bool service_log::reopen() {
    if (!owned_) return true;
    // Opened before the old descriptor is closed, so a failure leaves the log working.
    const int fresh = open_log(path_);
    if (fresh < 0) return false;
    std::lock_guard lock(mutex_);
    ::close(fd_);
    fd_ = fresh;
    return true;
}

void service_log::write(std::string_view text) {
    std::string line = utc_text(std::time(nullptr), "time=%Y-%m-%dT%H:%M:%SZ ");
    line += text;
    line += '\n';
    std::lock_guard lock(mutex_);
    const bool written =
        ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Said once, until a line is written again.
    if (!written && !failing_) {
        const std::string warning =
            "kestrane-service: cannot write the log " + path_ + ": " + std::strerror(errno) + "\n";
        const ssize_t ignored = ::write(2, warning.data(), warning.size());
        (void)ignored;
    }
    failing_ = !written;
}

std::string log_field(std::string_view value) {
    if (value.empty()) return std::string(1, '-');
    std::string out;
    // 'a b=c' becomes 'a?b?c'. A line break also becomes '?', so a value cannot start a new log
    // line.
    for (const unsigned char c : value.substr(0, 64))
        out += (c > 0x20 && c < 0x7f && c != '=') ? static_cast<char>(c) : '?';
    return out;
}

std::string log_quoted(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    return out + "\"";
}

} // namespace kestrane::service
