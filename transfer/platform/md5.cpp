// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "md5.h"

#include "last_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace kestrane::platform {

// Ties the shared EVP digest to MD5 and hashes a file with it in pieces of up to 64 KiB, so memory
// use does not grow with the file. The caller's buffer is emptied first and filled last, so no
// failure leaves a partial digest.
md5_digest::md5_digest() : evp_digest(EVP_md5()) {}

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
    // The 33rd byte is the NUL that c_str() guarantees after the 32 digits.
    std::memcpy(digest, hex.c_str(), 33);
    return true;
}

} // namespace kestrane::platform
