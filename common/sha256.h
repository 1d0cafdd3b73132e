// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// SHA-256 digests through OpenSSL's EVP interface: a running digest for data
// that streams past, and the digest of a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace kestrane {

// A running digest with one of OpenSSL's algorithms.
class evp_digest {
  public:
    explicit evp_digest(const EVP_MD* algorithm);
    ~evp_digest();
    evp_digest(const evp_digest&) = delete;
    evp_digest& operator=(const evp_digest&) = delete;

    void update(const void* data, std::size_t size) noexcept;
    // The lower-case hex digits of what was added so far; empty when the
    // digest could not be computed.
    std::string hex() const;
    std::uint64_t bytes() const noexcept { return bytes_; }

  private:
    EVP_MD_CTX* ctx_;
    std::uint64_t bytes_ = 0;
    bool ok_;
};

class sha256_digest : public evp_digest {
  public:
    sha256_digest();
};

// The digest of the file's bytes as they are; empty when it cannot be read.
std::string sha256_file(const std::string& path, std::uint64_t* size = nullptr);

} // namespace kestrane
