// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The filing an upload names, looked at before any line is opened, so that a
// filing that cannot travel whole is refused with nothing sent.
#pragma once

namespace kestrane {

// True when `path` can be opened, is a regular file and is a text filing
// (see is_text_byte). Otherwise reports why at step level ("Cannot open
// <path>: <reason>", or "not a text filing: byte 0x00 at offset 8") and
// returns false.
bool check_filing(const char* path);

} // namespace kestrane
