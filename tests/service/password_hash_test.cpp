// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The filer password hash: PBKDF2-HMAC-SHA256 with the published vectors,
// hashes stored by earlier versions of the service still verifying, and the
// Argon2id check in its kept working area answering as libargon2 does.
#include "password_hash.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <future>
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

// `text` (base64 of 32 bytes, unpadded) with its last character's unused
// low bit set: the same bytes to a lax decoder.
std::string stray_bits(std::string text) {
    static const std::string digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    text.back() = digits[digits.find(text.back()) ^ 1];
    return text;
}

// The service checks Argon2id strings in a working area it keeps, reading
// the string itself; whatever the string, the answer is libargon2's own.
TEST(password_hash, argon2id_checks_answer_as_libargon2_does) {
    const std::string fresh = hash_password_argon2id("s3cret");
    const std::string other_cost = hash_password_argon2id("s3cret", {8 * 1024, 3, 1});
    const std::string two_lanes = hash_password_argon2id("s3cret", {8 * 1024, 2, 2});
    const std::string head = fresh.substr(0, fresh.rfind('$'));
    const std::string hash = fresh.substr(fresh.rfind('$') + 1);
    const struct {
        const char* name;
        std::string stored;
    } cases[] = {
        {"fresh", fresh},
        {"another cost", other_cost},
        {"two lanes", two_lanes},
        {"hash cut short", head + "$" + hash.substr(0, hash.size() - 4)},
        {"hash padded", head + "$" + hash + "="},
        {"no hash", head + "$"},
        {"not base64", head + "$" + hash.substr(0, hash.size() - 1) + "*"},
        {"fields spelt otherwise", "$argon2id$v=19$m=019456" + fresh.substr(21)},
        {"lanes spelt otherwise", "$argon2id$v=19$m=19456,t=2,p=0001" + fresh.substr(30)},
        {"hash with stray low bits", head + "$" + stray_bits(hash)},
        {"older version", "$argon2id$v=16" + fresh.substr(14)},
        {"salt too short", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$" + hash},
        {"trailing field", fresh + "$x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(": ") + c.stored);
        for (const std::string password : {"s3cret", "s3creT", ""}) {
            const bool expected =
                argon2id_verify(c.stored.c_str(), password.data(), password.size()) == ARGON2_OK;
            EXPECT_EQ(verify_password(password, c.stored), expected) << password;
        }
    }
    EXPECT_TRUE(verify_password("s3cret", fresh));
    EXPECT_TRUE(verify_password("s3cret", two_lanes));
}

// Checks at once share the one kept area with fresh ones: each still gets
// its own right answer.
TEST(password_hash, argon2id_checks_at_once_each_answer_right) {
    const std::string stored = hash_password_argon2id("s3cret", {8 * 1024, 1, 1});
    std::vector<std::future<bool>> checks;
    for (int i = 0; i < 8; ++i)
        checks.push_back(std::async(std::launch::async, [&stored, i] {
            return verify_password(i % 2 == 0 ? "s3cret" : "wrong", stored);
        }));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(checks[i].get(), i % 2 == 0) << i;
}

} // namespace
} // namespace kestrane::service
