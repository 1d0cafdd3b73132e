// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// MD5 digest of a file (RFC 1321), computed with OpenSSL's EVP interface.
#pragma once

#include <string>

namespace kestrane::platform {

// Writes the 32 lower-case hex digits and a NUL into `digest` (33 bytes) and
// returns true; false (digest emptied) when the file cannot be read.
bool md5_file(const std::string& path, char digest[33]);

} // namespace kestrane::platform
