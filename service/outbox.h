// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// outbox - the files a service hands out. DIR/outbox/ holds the public
// files, served to anybody; DIR/outbox/<FILERID>/ holds each filer's own,
// served only to a request that carries that filer's id and password.
// A name is one plain file name; nothing outside these folders is reachable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::service {

// True when `filer_id` can name a folder of its own in the outbox.
bool is_outbox_filer(std::string_view filer_id);

struct outbox_file {
    int fd = -1;       // open for reading, or -1 when no folder holds the name
    bool own = false;  // found in the filer's folder rather than the public one
    std::string where; // for the log: "outbox/F100/report.txt", "outbox/report.txt"
};

// Opens `name` for a download: for an authenticated `filer_id`, from the
// filer's folder first and then the public folder; for an empty one, from the
// public folder only. Only regular files count, reached without following a
// symbolic link. The caller closes the descriptor.
outbox_file open_outbox_file(const std::filesystem::path& outbox, std::string_view filer_id,
                             const std::string& name);

// Places a copy of `source` in the public folder (`filer_id` empty) or in the
// filer's folder, created on first use, under `name`. The copy is written to
// a hidden temporary beside it, flushed and renamed over any earlier file of
// that name, so a download sees the old file or the new one, never a part.
// Throws std::runtime_error naming what is wrong.
void publish_file(const std::filesystem::path& outbox, std::string_view filer_id,
                  const std::filesystem::path& source, const std::string& name);

struct outbox_listing_entry {
    std::string name;
    std::uintmax_t bytes = 0;
};

// The files a folder of the outbox offers, by name; filers' folders and
// hidden files are left out. Throws std::runtime_error when it cannot be read.
std::vector<outbox_listing_entry> list_outbox(const std::filesystem::path& outbox,
                                              std::string_view filer_id);

} // namespace kestrane::service
