// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// File operations the key handling needs: folders, existence, replacing a
// file without ever leaving it half written, and the rename and copy of the
// backup rule. Failures keep errno in the thread's last error.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane::platform {

// Creates one folder level (mode 0700). True when it was made or already exists.
bool create_folder(const std::string& path);

// Creates a folder and every missing parent, each made owner-only (0700);
// folders that already exist keep their modes. True when `path` is a folder
// at the end.
bool create_folders(const std::string& path);

// Makes sure that `folder`, when it exists, is this user's and owner-only:
// a looser mode is tightened to 0700. Returns what is wrong when the folder
// belongs to someone else or cannot be tightened; empty when all is well
// (also when the folder is not there yet: it is made owner-only).
std::string private_folder_problem(const std::string& folder);

// True when something exists under that name, readable or not.
bool file_exists(const std::string& path);

// True when the file can be opened for reading.
bool file_readable(const std::string& path);

// Opens `path` for reading when it names a regular file (a link to one
// counts), without ever waiting on a FIFO or a device; -1 otherwise, with the
// last error set (ENOENT, EACCES, ...) or `not_regular` true.
int open_regular_file(const std::string& path, bool& not_regular);

// Deletes a file; false when it could not be deleted (for example, absent).
bool remove_file(const std::string& path);

// Renames `from` to `to`, replacing `to`; false on failure.
bool rename_file(const std::string& from, const std::string& to);

// Copies `from` over `to`. The copy is written beside `to`, flushed and
// renamed into place, so `to` holds either its old or its new content.
bool copy_file_replacing(const std::string& from, const std::string& to);

// A file written in full or not at all: bytes go to a 0600 scratch file
// beside the target, and commit() flushes it to the medium and renames it over
// the target. Destroyed without a successful commit, the scratch file is
// removed and the target is untouched.
class atomic_file {
  public:
    explicit atomic_file(std::string target);
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;

    bool valid() const noexcept { return fd_ >= 0; }
    bool write(const void* data, std::size_t size);
    bool commit();

  private:
    std::string target_;
    std::string scratch_;
    int fd_ = -1;
};

// Appends the whole of file `from` to `out`; false when it cannot be read or written.
bool copy_into(const std::string& from, atomic_file& out);

// Makes `backup` a copy of `path` (replacing an older backup in one step),
// leaving `path` where it is: a hard link when the file system has them, else
// a copy. False when no backup could be made.
bool keep_backup(const std::string& path, const std::string& backup);

// Replaces `path` with `size` bytes at `data` through an atomic_file.
bool write_file_atomically(const std::string& path, const void* data, std::size_t size);

// Writes `size` bytes at `data` over the existing file `path`, in place and
// without flushing: for scratch files, which nothing needs after a crash.
bool write_scratch_file(const std::string& path, const void* data, std::size_t size);

} // namespace kestrane::platform
