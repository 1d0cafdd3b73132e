// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The one look at a filing before its conversation: whether it can travel
// whole as text, and its digests, in a single pass over the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrane {

// What the look found.
struct filing_digests {
    std::string sha256;      // of the filing's lines as the request carries them
    std::uint64_t bytes = 0; // the bytes of those lines
    std::string md5;         // of the file as it is, when asked for
};

// Reads the filing at `path` once, in blocks, checking that it is a regular
// file and a text filing (see is_text_byte) while its digests are computed
// on threads of their own. Returns them; otherwise, with `report`, says why
// at step level ("Cannot open <path>: <reason>", or "not a text filing: byte
// 0x00 at offset 8") and returns nothing.
//
// The last few looks are remembered with the file's identity (filing_text.h):
// a second look at a file that has not changed since, such as the upload
// that follows the journal's look for an earlier upload, reads nothing.
// The upload checks while sending that the filing is still the one looked at.
std::optional<filing_digests> look_at_filing(const char* path, bool with_md5, bool report);

} // namespace kestrane
