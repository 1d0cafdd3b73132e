// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The one place where an exported transfer becomes either a conversation with
// the filing service or a copy onto removable media.
#pragma once

namespace kestrane {

// Name of a filing method for the "Using " line: "TCP/IP", "dialup", "A:",
// and "B:" for every other value.
const char* method_name(int method) noexcept;

// `file` is the filing (upload) or the remote name (download); `local_path`
// the download's destination, null for uploads. Returns 1, 2 or 0.
int dispatch_transfer(const char* file, const char* local_path, bool is_upload);

// Copies the filing byte for byte into the root of the blank medium of
// `drive` ("A:" or "B:"). Returns 1 copied, 2 stopped, 0 failed.
int copy_to_diskette(const char* file, const char* drive);

} // namespace kestrane
