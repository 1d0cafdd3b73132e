// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "outbox.h"

#include "durable_file.h"
#include "fd_guard.h"
#include "request_header.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrane::service {

namespace {

// A regular file `name` directly in the folder `dir`, opened for reading, or -1.
int open_plain_file(int dir, const std::string& name) {
    // Non-blocking only for the open itself, so that a FIFO cannot hang it.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The checks use the open descriptor rather than the path, so the file examined is the one
    // handed back even if the name is replaced meanwhile. O_NOFOLLOW has already made the open
    // fail on a symbolic link, and the fstat turns away folders, FIFOs and devices.
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return -1;
    }
    // Blocking mode is back on by now, and a failed open passes straight through as -1.
    return fd;
}

// The caller passes the error number in, so nothing done while the message is built can change
// which error is reported.
std::runtime_error failure(const std::filesystem::path& path, int error) {
    return std::runtime_error(path.string() + ": " + std::strerror(error));
}

// The folder that holds the files of `filer_id` (the public one when empty).
std::filesystem::path folder_of(const std::filesystem::path& outbox, std::string_view filer_id) {
    // An empty id yields the outbox itself, and "F100" yields outbox/F100. The check has to come
    // before the join, because joining an absolute path such as "/etc" with operator/ would
    // discard the outbox altogether.
    if (filer_id.empty()) return outbox;
    if (!is_outbox_filer(filer_id))
        throw std::runtime_error("the filer id " + std::string(filer_id) +
                                 " cannot name a folder of the outbox");
    return outbox / std::string(filer_id);
}

// Copies everything `from` holds to `to`; false with errno set on failure.
bool copy_all(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // A write may take less than it was given. If 65536 bytes were read and the first write
        // takes 40000, the next one sends the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

} // namespace

// Folder names follow the same rule as file names, so an id that passes is a single path component
// below the outbox.
bool is_outbox_filer(std::string_view filer_id) {
    return is_plain_file_name(filer_id);
}

outbox_file open_outbox_file(const std::filesystem::path& outbox, std::string_view filer_id,
                             const std::string& name) {
    outbox_file found;
    // Each early return here leaves fd at -1, so a refused name looks to the caller just like a
    // missing file.
    if (!is_plain_file_name(name)) return found;
    const fd_guard public_dir{::open(outbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (public_dir.fd < 0) return found;
    // An id that cannot name a folder is no error here, unlike in folder_of: the lookup simply
    // goes on to the public folder.
    if (!filer_id.empty() && is_outbox_filer(filer_id)) {
        const std::string id(filer_id);
        // Opened relative to the outbox's descriptor, so both lookups use the same outbox even if
        // its path is replaced between them. A filer folder that is a symbolic link does not open.
        const fd_guard own_dir{
            ::openat(public_dir.fd, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (own_dir.fd >= 0) found.fd = open_plain_file(own_dir.fd, name);
        if (found.fd >= 0) {
            found.own = true;
            found.where = "outbox/" + id + "/" + name;
            return found;
        }
    }
    // Reached when the filer has no folder or the folder lacks the name. A file in the filer's own
    // folder therefore hides a public one of the same name.
    found.fd = open_plain_file(public_dir.fd, name);
    if (found.fd >= 0) found.where = "outbox/" + name;
    return found;
}

void publish_file(const std::filesystem::path& outbox, std::string_view filer_id,
                  const std::filesystem::path& source, const std::string& name) {
    if (!is_plain_file_name(name))
        throw std::runtime_error("the name " + name +
                                 " is not a plain file name (no slash, not starting with a dot)");
    const std::filesystem::path folder = folder_of(outbox, filer_id);
    // Run by root beside a service that runs as its own user, the copy (and
    // a new filer's folder) goes to the outbox's owner, who must read it.
    struct stat st {};
    if (::stat(outbox.c_str(), &st) != 0) throw failure(outbox, errno);
    const bool give_away = ::geteuid() == 0 && st.st_uid != 0;
    // Saved now because `st` is reused below for the folder and then for the source.
    const uid_t owner = st.st_uid;
    const gid_t group = st.st_gid;
    if (!filer_id.empty()) {
        // EEXIST is the usual case from the second publication on. Whatever already has the name
        // is examined by the lstat below.
        if (::mkdir(folder.c_str(), 0700) == 0) {
            if (give_away && ::chown(folder.c_str(), owner, group) != 0)
                throw failure(folder, errno);
        } else if (errno != EEXIST) {
            throw failure(folder, errno);
        }
    }
    // lstat rather than stat, so that a symbolic link in place of the folder is refused instead of
    // written through.
    if (::lstat(folder.c_str(), &st) != 0) throw failure(folder, errno);
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(folder.string() + " is not a folder");

    const fd_guard in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw failure(source, errno);
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error(source.string() + " is not a regular file");

    // Hidden while it is written: a name starting with a dot is never served.
    std::string temp = (folder / ".publish-XXXXXX").string();
    // mkstemp fills in the X's within `temp` itself, so the rename and unlink below use the real
    // name. Being in the target's own folder keeps the rename within one file system, where it is
    // atomic.
    const int out = ::mkstemp(temp.data());
    if (out < 0) throw failure(folder, errno);
    // mkstemp creates the file as 0600, so a public copy must be widened to 0644; fchmod is not
    // subject to the umask. The fsync comes before the rename so that the final name is not given
    // to contents still unwritten after a crash.
    bool ok = ::fchmod(out, filer_id.empty() ? 0644 : 0600) == 0 &&
              (!give_away || ::fchown(out, owner, group) == 0) && copy_all(in.fd, out) &&
              ::fsync(out) == 0;
    // Kept before close and unlink, either of which may overwrite errno.
    int error = errno;
    // close stands first in the condition so that it runs even when an earlier step failed.
    ok = ::close(out) == 0 && ok;
    const std::filesystem::path target = folder / name;
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw failure(target, error);
    }
    sync_folder(folder);
}

std::vector<outbox_listing_entry> list_outbox(const std::filesystem::path& outbox,
                                              std::string_view filer_id) {
    const std::filesystem::path folder = folder_of(outbox, filer_id);
    std::vector<outbox_listing_entry> entries;
    std::error_code ec;
    // A filer nothing was published for yet has no folder: an empty listing.
    if (!filer_id.empty() && !std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
        return entries;
    // A missing public folder is an error here, whereas a filer's missing folder has already
    // returned an empty listing.
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) throw std::runtime_error(folder.string() + ": " + ec.message());
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // is_regular_file follows symbolic links, hence the separate is_symlink test. Together
        // they match what open_plain_file accepts, so links that a download would refuse are not
        // listed.
        if (!is_plain_file_name(name) || !entry.is_regular_file(ec) || entry.is_symlink(ec))
            continue;
        entries.push_back({name, entry.file_size(ec)});
    }
    // Directory iteration has no defined order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

} // namespace kestrane::service
