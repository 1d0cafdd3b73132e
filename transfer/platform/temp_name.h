// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Fresh scratch-file names, created atomically with owner-only permissions.
#pragma once

#include <chrono>
#include <string>

namespace kestrane::platform {

// The folder of scratch files, ending with '/': $TMPDIR when that names an
// existing folder, else /tmp/. Never the current folder, which may be / or a
// folder the user cannot write.
std::string scratch_folder();

// Creates an empty file named <scratch_folder()><prefix><pid>-<digits> with
// mode 0600 and returns its name; an empty name when no file could be made.
// While any such file of this process exists, the process holds the lock
// <prefix><pid>.lock beside them, which marks them all as in use.
std::string make_temp_file(const char* prefix);

// Deletes a file make_temp_file made with `prefix`; the lock goes with the last.
void remove_temp_file(const std::string& name, const char* prefix) noexcept;

// A scratch file is taken for abandoned only once it is this old, so that
// one made a moment before its owner's lock is never mistaken.
inline constexpr std::chrono::seconds abandoned_after{2};

// Removes this user's scratch files of `prefix` (and their locks) in the
// scratch folder whose process is gone: no living process holds its lock.
// Files of other users or programs, links, folders and this process's own
// files are left alone.
void remove_abandoned_scratch_files(const char* prefix);

} // namespace kestrane::platform
