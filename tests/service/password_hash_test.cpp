// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The filer password hash: PBKDF2-HMAC-SHA256 with the published vectors, and
// hashes stored by earlier versions of the service still verifying.
#include "password_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane::service {
namespace {

std::string hex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

struct pbkdf2_vector {
    const char* password;
    const char* salt;
    unsigned iterations;
    const char* derived; // 64 bytes: two blocks of the derivation
};

// RFC 7914, section 11 (the PBKDF2-HMAC-SHA256 test vectors).
const pbkdf2_vector rfc7914[] = {
    {"passwd", "salt", 1,
     "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
     "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
    {"Password", "NaCl", 80000,
     "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
     "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
};

TEST(password_hash, derives_the_published_pbkdf2_vectors) {
    for (const auto& v : rfc7914) {
        const std::string salt = v.salt;
        std::vector<unsigned char> out(64);
        pbkdf2_sha256(v.password, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                      v.iterations, out.data(), out.size());
        EXPECT_EQ(hex(out), v.derived) << v.password;
    }
}

TEST(password_hash, hashes_stored_before_still_verify) {
    // Made with another implementation (openssl kdf ... PBKDF2), as the
    // service's earlier versions stored them.
    const std::string stored = "pbkdf2-sha256$10000$000102030405060708090a0b0c0d0e0f$"
                               "e515070e0353a7db013961984b87babb9edccff4aadff4d081a0cfffc316e8bf";
    EXPECT_TRUE(verify_password("correct horse", stored));
    EXPECT_FALSE(verify_password("correct horsf", stored));
    EXPECT_FALSE(verify_password("correct horse", "pbkdf2-sha256$0$00$" + std::string(64, '0')));
}

TEST(password_hash, a_fresh_hash_verifies_only_its_password) {
    const std::string stored = hash_password("s3cret", 1000);
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u);
    EXPECT_TRUE(verify_password("s3cret", stored));
    EXPECT_FALSE(verify_password("s3creT", stored));
    EXPECT_NE(hash_password("s3cret", 1000), stored); // a fresh salt each time
}

// Made by libsodium's crypto_pwhash_str_alg (Argon2id, opslimit 2, 19 MiB),
// an implementation apart from the one the service links.
TEST(password_hash, argon2id_strings_of_another_implementation_verify) {
    const std::string stored = "$argon2id$v=19$m=19456,t=2,p=1$zQRpVu1OXR7tGB1OJx/W7A$dugSUli/"
                               "ToTS9xGJDtuaoWfCvLTXZwvgYWuGvImKl4s";
    EXPECT_TRUE(verify_password("correct horse", stored));
    EXPECT_FALSE(verify_password("correct horsf", stored));
    EXPECT_FALSE(needs_rehash(stored));
    std::string damaged = stored;
    damaged[damaged.size() - 5] ^= 1;
    EXPECT_FALSE(verify_password("correct horse", damaged));
}

TEST(password_hash, new_hashes_are_argon2id_and_older_or_cheaper_ones_are_replaced) {
    const std::string stored = hash_password_argon2id("s3cret");
    EXPECT_EQ(stored.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << stored;
    EXPECT_TRUE(verify_password("s3cret", stored));
    EXPECT_FALSE(verify_password("s3creT", stored));
    EXPECT_NE(hash_password_argon2id("s3cret"), stored);
    EXPECT_FALSE(needs_rehash(stored));
    EXPECT_TRUE(needs_rehash(hash_password("s3cret", 1000)));
    EXPECT_TRUE(needs_rehash(hash_password_argon2id("s3cret", {1024, 2, 1})));
    EXPECT_TRUE(needs_rehash(hash_password_argon2id("s3cret", {19 * 1024, 1, 1})));
    EXPECT_FALSE(needs_rehash(hash_password_argon2id("s3cret", {64 * 1024, 3, 1})));
}

} // namespace
} // namespace kestrane::service
