// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "replay_store.h"

#include "durable_file.h"
#include "file_lock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::service {

namespace {

long long now_seconds() {
    return static_cast<long long>(std::time(nullptr));
}

} // namespace

replay_store::replay_store(std::filesystem::path file, std::chrono::seconds keep)
    : file_(std::move(file)), keep_(keep) {
    compact();
}

void replay_store::compact() {
    std::lock_guard guard(mutex_);
    file_lock lock(file_);
    read_new_lines();
    const long long oldest = now_seconds() - keep_.count();
    std::string kept;
    for (const auto& [digest, when] : seen_)
        if (when >= oldest) kept += digest + " " + std::to_string(when) + "\n";
    write_file_durably(file_, kept, 0600);
    seen_.clear();
    read_to_ = 0;
    inode_ = 0;
    read_new_lines();
}

// Catches up with what this and other services appended since the last look;
// a file replaced by another service's start is read afresh.
void replay_store::read_new_lines() {
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return;
        throw std::runtime_error(file_.string() + ": " + std::strerror(errno));
    }
    struct stat st {};
    ::fstat(fd, &st);
    if (st.st_ino != inode_ || st.st_size < read_to_) {
        seen_.clear();
        read_to_ = 0;
        inode_ = st.st_ino;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n =
            ::pread(fd, chunk, sizeof chunk, read_to_ + static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Only whole lines count; a torn last line is read again next time.
    const auto end = text.rfind('\n');
    if (end == std::string::npos) return;
    read_to_ += static_cast<off_t>(end + 1);
    std::size_t start = 0;
    while (start <= end) {
        const auto lf = text.find('\n', start);
        const std::string line = text.substr(start, lf - start);
        start = lf + 1;
        if (line.empty()) continue;
        if (line[0] == '-') {
            seen_.erase(line.substr(1));
            continue;
        }
        const auto blank = line.find(' ');
        if (blank == std::string::npos) continue;
        seen_[line.substr(0, blank)] = std::atoll(line.c_str() + blank + 1);
    }
}

void replay_store::append(const std::string& line) {
    const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(file_.string() + ": " + std::strerror(errno));
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                    ::fdatasync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error(file_.string() + ": " + std::strerror(error));
}

bool replay_store::claim(const std::string& digest) {
    std::lock_guard guard(mutex_);
    file_lock lock(file_);
    read_new_lines();
    const long long now = now_seconds();
    const auto found = seen_.find(digest);
    if (found != seen_.end() && found->second >= now - keep_.count()) return false;
    append(digest + " " + std::to_string(now) + "\n");
    read_new_lines();
    return true;
}

void replay_store::release(const std::string& digest) {
    std::lock_guard guard(mutex_);
    try {
        file_lock lock(file_);
        append("-" + digest + "\n");
        read_new_lines();
    } catch (const std::exception&) {
        // The claim stays: the filer's client re-encrypts when it sends again.
    }
}

} // namespace kestrane::service
