// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "inbox.h"

#include "durable_file.h"
#include "utc_time.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::service {

std::string new_receipt_id() {
    static std::atomic<unsigned> sequence{0};
    const std::string stamp = utc_text(std::time(nullptr), "%Y%m%dT%H%M%SZ");
    unsigned char random[4] = {};
    RAND_bytes(random, sizeof random);
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%02x%02x%02x%02x-%u", random[0], random[1], random[2],
                  random[3], sequence.fetch_add(1) % 10000);
    return stamp + tail;
}

inbox_entry::inbox_entry(const std::filesystem::path& staging, const std::filesystem::path& inbox,
                         std::string receipt)
    : staging_path_(staging / (receipt + ".part")), inbox_(inbox), receipt_(std::move(receipt)) {
    // A sweep may find the file between its creation and the lock, and
    // remove it; the lock is only trusted once the name still leads to it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fd_ = ::open(staging_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) throw std::runtime_error(staging_path_.string() + ": " + std::strerror(errno));
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat held {
        }, named{};
        if (::fstat(fd_, &held) == 0 && ::lstat(staging_path_.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return;
        ::close(fd_);
        fd_ = -1;
    }
    throw std::runtime_error(staging_path_.string() + ": removed while being created");
}

inbox_entry::~inbox_entry() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(staging_path_.c_str());
}

bool inbox_entry::failed(const std::string& step, const std::filesystem::path& file, int error) {
    if (fault_.empty())
        fault_ = "cannot " + step + " " + file.string() + ": " + std::strerror(error);
    ok_ = false;
    return false;
}

bool inbox_entry::write(const char* data, std::size_t size) {
    while (ok_ && size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing is a full disk that says no more.
            failed("write", staging_path_, n < 0 ? errno : ENOSPC);
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ok_;
}

bool inbox_entry::commit(std::string_view details) {
    if (!ok_ || fd_ < 0 || committed_) return false;
    // The file stays open, and so locked against a sweep, until it is
    // renamed out of the staging folder.
    if (::fsync(fd_) != 0) return failed("flush", staging_path_, errno);
    try {
        write_file_durably(inbox_ / (receipt_ + ".txt"), details, 0600);
    } catch (const std::exception& e) {
        fault_ = std::string("cannot write ") + e.what(); // "PATH: reason"
        return false;
    }
    const auto target = inbox_ / (receipt_ + ".pdp");
    if (::rename(staging_path_.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink((inbox_ / (receipt_ + ".txt")).c_str());
        return failed("move " + staging_path_.string() + " to", target, error);
    }
    committed_ = true;
    ::close(fd_);
    fd_ = -1;
    sync_folder(inbox_);
    return true;
}

std::size_t sweep_staging(const std::filesystem::path& staging) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(staging, ec)) {
        if (entry.path().extension() != ".part") continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {
        }, named{};
        // Removed only while this sweep holds the lock, and only the file
        // it locked, so that a conversation's own lock is never undercut.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(entry.path().c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            ::unlink(entry.path().c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace kestrane::service
