// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// MD5 digests (RFC 1321) through OpenSSL's EVP interface: a running digest
// for data that streams past, and the digest of a whole file.
#pragma once

#include <cstddef>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kestrane::platform {

class md5_digest {
  public:
    md5_digest();
    ~md5_digest();
    md5_digest(const md5_digest&) = delete;
    md5_digest& operator=(const md5_digest&) = delete;

    void update(const void* data, std::size_t size) noexcept;
    // The 32 lower-case hex digits of what was added so far; empty when the
    // digest could not be computed.
    std::string hex() const;

  private:
    EVP_MD_CTX* ctx_;
    bool ok_;
};

// Writes the 32 lower-case hex digits of the file's MD5 and a NUL into
// `digest` (33 bytes) and returns true; false (digest emptied, last error set)
// when the file cannot be read.
bool md5_file(const std::string& path, char digest[33]);

} // namespace kestrane::platform
