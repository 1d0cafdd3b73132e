// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "files.h"

#include "durable_file.h"
#include "last_error.h"
#include "program_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::platform {

namespace {
// Wraps the POSIX file calls in true-or-false results and builds safe replacement on them.
// Whole-file writes go through atomic_file: the constructor makes a scratch file, write fills it,
// commit flushes and renames it, and the destructor clears up whatever was not committed.
// copy_into feeds such a file from another one, and keep_backup falls back on that copy when a
// hard link cannot be made.
bool fail_with_errno() {
    set_last_error(errno);
    return false;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // After a short write the pointer and the count move on together, so the loop resumes at
        // the first byte not yet taken; an interrupted call moves neither and is simply repeated.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_with_errno();
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

std::string private_folder_problem(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return {};
    // lstat does not follow links, so a symbolic link is refused here even when it leads to a
    // folder.
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    if (st.st_uid != ::geteuid())
        return "the keyring folder " + folder +
               " belongs to another user: give KESTRANE_HOME a "
               "folder of your own";
    // The mask picks the group and other bits: 0755 & 077 is 055, so the folder is tightened,
    // while 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return "the keyring folder " + folder +
               " is open to other users and cannot be made "
               "owner-only: " +
               std::strerror(errno);
    return {};
}

bool create_folder(const std::string& path) {
    // EEXIST also covers another process making the folder between the stat in create_folders and
    // this call.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return fail_with_errno();
}

int open_regular_file(const std::string& path, bool& not_regular) {
    not_regular = false;
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one. The type is then checked on the descriptor, so the object
    // checked is the one that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        set_last_error(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        not_regular = S_ISREG(st.st_mode) == 0;
        ::close(fd);
        set_last_error(error);
        return -1;
    }
    // Non-blocking mode was wanted for the open only; the caller gets a descriptor with ordinary
    // blocking behaviour.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool create_folders(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return true;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        set_last_error(ENOTDIR);
        return false;
    }
    const auto slash = folder.find_last_of('/');
    // Parents are made first, by recursion. For "/a/b/c" with only "/a" present, the calls go down
    // to "/a", which exists, then "/a/b" and "/a/b/c" are made on the way back. A name with no
    // slash, or with only the leading one, has no parent to make.
    if (slash != std::string::npos && slash > 0 && !create_folders(folder.substr(0, slash)))
        return false;
    return create_folder(folder);
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // lstat makes a dangling link count as existing, and so does an error other than ENOENT, such
    // as EACCES: the name is reported free only when the system says so.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool file_readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0 || fail_with_errno();
}

bool rename_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail_with_errno();
    sync_folder_of(to);
    return true;
}

bool copy_into(const std::string& from, atomic_file& out) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail_with_errno();
    // With an invalid `out` the loop is skipped and the source is still closed below. Nothing is
    // committed here; that is left to the caller.
    bool good = out.valid();
    char buffer[65536];
    while (good) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) good = fail_with_errno();
        if (n <= 0) break;
        good = out.write(buffer, static_cast<std::size_t>(n));
    }
    ::close(in);
    return good;
}

bool copy_file_replacing(const std::string& from, const std::string& to) {
    atomic_file out(to);
    return copy_into(from, out) && out.commit();
}

bool keep_backup(const std::string& path, const std::string& backup) {
    // A second name for the file, renamed over the old backup: the backup is
    // the old one or the new one at every moment.
    std::string link_name = backup + ".XXXXXX";
    const int fd = ::mkostemp(link_name.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(link_name.c_str());
        // link refuses a name that exists, hence the unlink of the placeholder just before. The
        // backup then shares its content with `path`, so `path` must later be replaced by a
        // rename: writing into it in place would change the backup as well.
        if (::link(path.c_str(), link_name.c_str()) == 0) {
            if (rename_file(link_name, backup)) return true;
            ::unlink(link_name.c_str());
        }
    }
    return copy_file_replacing(path, backup);
}

atomic_file::atomic_file(std::string target) : target_(std::move(target)) {
    // The scratch file lies in the target's own folder because rename cannot cross file systems.
    std::string pattern = target_ + ".XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        set_last_error(errno);
        return;
    }
    // Set only once the file exists, so after a failed constructor the destructor has nothing to
    // remove.
    scratch_ = pattern;
}

atomic_file::~atomic_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!scratch_.empty()) ::unlink(scratch_.c_str());
}

// A failed write is not remembered, and commit would still rename what was written so far; callers
// must commit only after every write returned true.
bool atomic_file::write(const void* data, std::size_t size) {
    return fd_ >= 0 && write_all(fd_, data, size);
}

bool atomic_file::commit() {
    if (fd_ < 0) return false;
    // The content is flushed before the rename, so that after a crash the target's name cannot
    // stand for data that never reached the medium.
    const bool flushed = ::fsync(fd_) == 0 || fail_with_errno();
    const bool closed = ::close(fd_) == 0 || fail_with_errno();
    // The descriptor is gone even if close failed. A second commit therefore returns false, and
    // the destructor does not close the number again.
    fd_ = -1;
    if (!flushed || !closed) return false;
    if (::rename(scratch_.c_str(), target_.c_str()) != 0) return fail_with_errno();
    scratch_.clear();
    sync_folder_of(target_);
    return true;
}

bool write_file_atomically(const std::string& path, const void* data, std::size_t size) {
    atomic_file out(path);
    return out.write(data, size) && out.commit();
}

bool write_scratch_file(const std::string& path, const void* data, std::size_t size) {
    // Without O_CREAT the file must already exist, and O_NOFOLLOW refuses a symbolic link as the
    // last part of the path.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail_with_errno();
    const bool written = write_all(fd, data, size);
    return (::close(fd) == 0 || fail_with_errno()) && written;
}

} // namespace kestrane::platform
