// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// MD5 digests (RFC 1321) through OpenSSL's EVP interface: a running digest
// for data that streams past, and the digest of a whole file.
#pragma once

#include "sha256.h"

#include <string>

namespace kestrane::platform {

class md5_digest : public evp_digest {
  public:
    md5_digest();
};

// Writes the 32 lower-case hex digits of the file's MD5 and a NUL into
// `digest` (33 bytes) and returns true; false (digest emptied, last error set)
// when the file cannot be read.
bool md5_file(const std::string& path, char digest[33]);

} // namespace kestrane::platform
