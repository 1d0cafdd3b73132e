// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// password_hash - the salted, deliberately slow hash under which a filer's
// password is kept: PBKDF2-HMAC-SHA256, stored as
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::service {

inline constexpr unsigned default_hash_iterations = 600000;

// PBKDF2-HMAC-SHA256 of `password` and `salt` over `iterations` rounds (at
// least one; zero throws std::invalid_argument), `out_size` bytes into `out`.
void pbkdf2_sha256(std::string_view password, const unsigned char* salt, std::size_t salt_size,
                   unsigned iterations, unsigned char* out, std::size_t out_size);

// A fresh random salt and the hash of `password` under it, in the stored form.
// Throws std::runtime_error when the system cannot supply random bytes.
std::string hash_password(std::string_view password, unsigned iterations = default_hash_iterations);

// True when `password` hashes to `stored`. The comparison takes the same time
// wherever the first difference lies; a malformed `stored` is false.
bool verify_password(std::string_view password, std::string_view stored);

// Spends the time of one verification and returns false, so that an unknown
// filer id cannot be told from a wrong password by the answer's delay.
bool verify_password_decoy(std::string_view password);

} // namespace kestrane::service
