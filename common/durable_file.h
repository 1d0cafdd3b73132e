// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// durable_file - files that are either there in full or not at all.
#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace kestrane {

// Writes `content` to a temporary beside `path` with `mode`, flushes it to
// the disk, renames it over `path` and flushes the folder. Throws
// std::runtime_error with the reason; `path` is then untouched.
void write_file_durably(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Flushes a folder's entries (after a rename into it) to the disk.
bool sync_folder(const std::filesystem::path& folder);

// Flushes the folder that holds `file` ("." for a bare name): a rename is
// durable only once the folder that holds the name is.
bool sync_folder_of(const std::filesystem::path& file);

} // namespace kestrane
