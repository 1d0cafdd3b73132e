// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace kestrane {

// Computes message digests through OpenSSL's EVP interface and returns them as lower-case
// hexadecimal text. A context is started on construction, fed by update() and read by hex(), which
// may be called between updates. The first failure clears ok_ for good, after which hex() gives an
// empty string, so a caller need only check the result. sha256_file() streams a whole file through
// such a digest.
evp_digest::evp_digest(const EVP_MD* algorithm) : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, algorithm, nullptr) == 1;
}

evp_digest::~evp_digest() {
    EVP_MD_CTX_free(ctx_);
}

void evp_digest::update(const void* data, std::size_t size) noexcept {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_, data, size) == 1;
    // Counted even after a failure, so this is the number of bytes offered, not proof that they
    // were hashed.
    bytes_ += size;
}

std::string evp_digest::hex() const {
    if (!ok_) return {};
    // Finishing consumes a context: finish a copy so that more may be added.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_) != 1 ||
        EVP_DigestFinal_ex(copy.get(), raw, &len) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < len; ++i) {
        // High half first, with leading zeros kept: 0x0a becomes "0a".
        text += digits[raw[i] >> 4];
        text += digits[raw[i] & 0x0f];
    }
    return text;
}

sha256_digest::sha256_digest() : evp_digest(EVP_sha256()) {}

std::string sha256_file(const std::string& path, std::uint64_t* size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    sha256_digest digest;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return {};
        }
        digest.update(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Set only once the whole file was read; a failed open or read leaves the caller's value
    // untouched.
    if (size != nullptr) *size = digest.bytes();
    return digest.hex();
}

} // namespace kestrane
