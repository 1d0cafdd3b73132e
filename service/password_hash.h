// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// password_hash - the salted, deliberately slow hash under which a filer's
// password is kept: Argon2id (libargon2, the reference implementation) as
// its PHC string "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>". Hashes of
// older services, "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>", are
// still verified and are replaced by Argon2id on the next good password.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::service {

inline constexpr unsigned default_hash_iterations = 600000;

// Argon2id's cost: memory in KiB, passes, lanes. 19 MiB and two passes is
// the least the OWASP password storage guidance allows for Argon2id.
struct argon2_cost {
    unsigned memory_kib = 19 * 1024;
    unsigned passes = 2;
    unsigned lanes = 1;
};

// A fresh random salt and the Argon2id hash of `password`, as a PHC string.
// Throws std::runtime_error when it cannot be made.
std::string hash_password_argon2id(std::string_view password, argon2_cost cost = {});

// True when `stored` is in an older form than Argon2id at `cost` (or at a
// lower cost), so that the next good password should replace it.
bool needs_rehash(std::string_view stored, argon2_cost cost = {});

// PBKDF2-HMAC-SHA256 of `password` and `salt` over `iterations` rounds (at
// least one; zero throws std::invalid_argument), `out_size` bytes into `out`.
void pbkdf2_sha256(std::string_view password, const unsigned char* salt, std::size_t salt_size,
                   unsigned iterations, unsigned char* out, std::size_t out_size);

// A fresh random salt and the PBKDF2 hash of `password` under it, in the old
// stored form. Throws std::runtime_error when the system cannot supply
// random bytes.
std::string hash_password(std::string_view password, unsigned iterations = default_hash_iterations);

// True when `password` hashes to `stored`, in either form. The comparison
// takes the same time wherever the first difference lies; a malformed
// `stored` is false.
bool verify_password(std::string_view password, std::string_view stored);

} // namespace kestrane::service
