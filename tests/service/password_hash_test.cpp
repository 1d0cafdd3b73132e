// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The filer password hash: PBKDF2-HMAC-SHA256 with the published vectors, and
// hashes stored by earlier versions of the service still verifying.
#include "argon2_memory.h"
#include "password_hash.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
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

// The service reads the PHC string itself (to lend libargon2 its work
// area); what it cannot read goes to libargon2's own reading, and a string
// neither reads is no match.
TEST(password_hash, argon2id_strings_read_here_agree_with_libargon2) {
    const unsigned char salt[16] = {7};
    char older[128] = {};
    ASSERT_EQ(argon2_hash(2, 1024, 1, "pw", 2, salt, sizeof salt, nullptr, 32, older, sizeof older,
                          Argon2_id, ARGON2_VERSION_10),
              ARGON2_OK);
    const std::string fresh = hash_password_argon2id("pw", {1024, 2, 1});
    // "$argon2id$v=19$m=1024,t=2,p=1$<salt>$<hash>" with part `n` replaced.
    const auto with_part = [&fresh](std::size_t n, const std::string& text) {
        std::vector<std::string> parts;
        for (std::size_t at = 0, next; at != std::string::npos;
             at = next == std::string::npos ? next : next + 1) {
            next = fresh.find('$', at);
            parts.push_back(fresh.substr(at, next == std::string::npos ? next : next - at));
        }
        parts.at(n) = text;
        std::string out = parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i) out += "$" + parts[i];
        return out;
    };
    struct row {
        const char* name;
        std::string stored;
        bool matches;
    };
    const row rows[] = {
        {"version 1.0 (v=16)", older, true},
        {"as made here", fresh, true},
        // libargon2 takes a string without one for version 1.0.
        {"version 1.0 without its field", "$argon2id" + std::string(older).substr(14), true},
        {"a stranger in the salt", with_part(4, "*AAAAAAAAAAAAAAAAAAAAA"), false},
        {"no hash", with_part(5, ""), false},
        {"no lanes", with_part(3, "m=1024,t=2,p=0"), false},
        {"another version", with_part(2, "v=18"), false},
        {"another salt", with_part(4, "AAAAAAAAAAAAAAAAAAAAAA"), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(verify_password("pw", r.stored), r.matches) << r.stored;
        if (r.matches) {
            EXPECT_FALSE(verify_password("pW", r.stored));
        }
    }
}

// Checks lend each other their work area; no more are kept than there are
// processors, and idle ones are given back.
TEST(password_hash, argon2id_work_areas_are_kept_bounded_and_given_back) {
    release_idle_argon2_areas(std::chrono::seconds(0));
    std::uint8_t* first = nullptr;
    ASSERT_EQ(take_argon2_area(&first, 1 << 20), 0);
    give_back_argon2_area(first, 1 << 20);
    std::uint8_t* again = nullptr;
    ASSERT_EQ(take_argon2_area(&again, 1 << 20), 0);
    EXPECT_EQ(again, first);
    std::uint8_t* other_size = nullptr;
    ASSERT_EQ(take_argon2_area(&other_size, 2 << 20), 0);
    give_back_argon2_area(other_size, 2 << 20);
    give_back_argon2_area(again, 1 << 20);

    const std::string stored = hash_password_argon2id("pw", {1024, 2, 1});
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> crowd;
    for (unsigned i = 0; i < processors + 4; ++i)
        crowd.emplace_back([&] { EXPECT_TRUE(verify_password("pw", stored)); });
    for (auto& t : crowd) t.join();
    EXPECT_GE(kept_argon2_areas(), 1u);
    EXPECT_LE(kept_argon2_areas(), processors);
    EXPECT_EQ(release_idle_argon2_areas(std::chrono::hours(1)), 0u);
    const std::size_t kept = kept_argon2_areas();
    EXPECT_EQ(release_idle_argon2_areas(std::chrono::seconds(0)), kept);
    EXPECT_EQ(kept_argon2_areas(), 0u);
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
