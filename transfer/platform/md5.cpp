// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "md5.h"

#include "last_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

namespace kestrane::platform {

md5_digest::md5_digest() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) == 1;
}

md5_digest::~md5_digest() {
    EVP_MD_CTX_free(ctx_);
}

void md5_digest::update(const void* data, std::size_t size) noexcept {
    if (ok_) ok_ = EVP_DigestUpdate(ctx_, data, size) == 1;
}

std::string md5_digest::hex() const {
    if (!ok_) return {};
    // Finishing consumes a context: finish a copy so that more may be added.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char raw[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), ctx_) != 1 ||
        EVP_DigestFinal_ex(copy.get(), raw, &len) != 1 || len != 16)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < len; ++i) {
        text += digits[raw[i] >> 4];
        text += digits[raw[i] & 0x0f];
    }
    return text;
}

bool md5_file(const std::string& path, char digest[33]) {
    digest[0] = '\0';
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_last_error(errno);
        return false;
    }
    md5_digest md5;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            set_last_error(errno);
            ::close(fd);
            return false;
        }
        md5.update(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::string hex = md5.hex();
    if (hex.size() != 32) return false;
    std::memcpy(digest, hex.c_str(), 33);
    return true;
}

} // namespace kestrane::platform
