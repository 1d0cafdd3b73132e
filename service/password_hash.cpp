// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "password_hash.h"

#include <argon2.h>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrane::service {

namespace {

constexpr std::size_t salt_size = 16;
constexpr std::size_t hash_size = 32;
constexpr std::string_view scheme = "pbkdf2-sha256";

std::string to_hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// One Argon2id working area kept from one check to the next. Taken fresh
// from the system, its 19 MiB are faulted in page by page on every check,
// which makes a check take half as long again; kept, the next check finds it
// mapped. Only one is kept, so that checks at once still give theirs back
// whole (main() has every such area mapped afresh). Argon2 wipes an area
// before it hands it back, so the kept one holds nothing of a password.
struct kept_area {
    std::mutex mutex;
    uint8_t* memory = nullptr;
    std::size_t size = 0;
};

kept_area& area() {
    static kept_area kept;
    return kept;
}

int take_area(uint8_t** memory, size_t bytes) {
    kept_area& kept = area();
    {
        std::lock_guard lock(kept.mutex);
        if (kept.memory != nullptr && kept.size == bytes) {
            *memory = kept.memory;
            kept.memory = nullptr;
            return ARGON2_OK;
        }
    }
    *memory = static_cast<uint8_t*>(std::malloc(bytes));
    return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

void give_area(uint8_t* memory, size_t bytes) {
    kept_area& kept = area();
    {
        std::lock_guard lock(kept.mutex);
        if (kept.memory == nullptr) {
            kept.memory = memory;
            kept.size = bytes;
            return;
        }
    }
    std::free(memory);
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                    static_cast<int>(bytes.size()));
    text.resize(std::char_traits<char>::length(text.c_str()));
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

// What base64 text, padded or not, decodes to; nullopt when it is none.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    std::string padded(text);
    padded.append((4 - padded.size() % 4) % 4, '=');
    std::vector<unsigned char> out(padded.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                  static_cast<int>(padded.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padded.size() - text.size()) return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - (padded.size() - text.size()));
    return out;
}

// An Argon2id PHC string taken apart.
struct argon2id_string {
    unsigned memory_kib = 0, passes = 0, lanes = 0;
    std::vector<unsigned char> salt, hash;

    std::string text() const {
        return "$argon2id$v=19$m=" + std::to_string(memory_kib) + ",t=" + std::to_string(passes) +
               ",p=" + std::to_string(lanes) + "$" + to_base64(salt) + "$" + to_base64(hash);
    }
};

// `stored` taken apart when it is in the one spelling the service writes
// (and libargon2 and libsodium write): "$argon2id$v=19$m=M,t=T,p=P$SALT$HASH",
// exactly as text() puts it together again.
std::optional<argon2id_string> parse_argon2id(std::string_view stored) {
    argon2id_string s;
    const std::string head(stored.substr(0, 64));
    if (std::sscanf(head.c_str(), "$argon2id$v=19$m=%u,t=%u,p=%u$", &s.memory_kib, &s.passes,
                    &s.lanes) != 3)
        return std::nullopt;
    const auto hash_at = stored.rfind('$');
    const auto salt_at = stored.rfind('$', hash_at - 1);
    auto salt = from_base64(stored.substr(salt_at + 1, hash_at - salt_at - 1));
    auto hash = from_base64(stored.substr(hash_at + 1));
    if (!salt || !hash) return std::nullopt;
    s.salt = std::move(*salt);
    s.hash = std::move(*hash);
    // Any other spelling is libargon2's to read.
    if (s.text() != stored) return std::nullopt;
    return s;
}

// Argon2id's check of `password` against `stored` in the kept working area;
// nullopt when `stored` is in no form parse_argon2id() takes.
std::optional<bool> verify_argon2id_in_kept_area(std::string& password, std::string_view stored) {
    auto parsed = parse_argon2id(stored);
    if (!parsed) return std::nullopt;
    std::vector<unsigned char> out(parsed->hash.size());
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<uint32_t>(out.size());
    ctx.pwd = reinterpret_cast<uint8_t*>(password.data());
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = parsed->salt.data();
    ctx.saltlen = static_cast<uint32_t>(parsed->salt.size());
    ctx.t_cost = parsed->passes;
    ctx.m_cost = parsed->memory_kib;
    ctx.lanes = parsed->lanes;
    ctx.threads = parsed->lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = take_area;
    ctx.free_cbk = give_area;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // Computes into ctx.out and compares with the stored hash in constant time.
    const bool ok =
        argon2id_verify_ctx(&ctx, reinterpret_cast<const char*>(parsed->hash.data())) ==
        ARGON2_OK;
    OPENSSL_cleanse(out.data(), out.size());
    return ok;
}

} // namespace

void pbkdf2_sha256(std::string_view password, const unsigned char* salt, std::size_t salt_size,
                   unsigned iterations, unsigned char* out, std::size_t out_size) {
    // Nettle keys the HMAC once and reuses its inner and outer states for
    // every round, where a generic HMAC would hash the pads again each time:
    // the same output for a fraction of the work.
    if (iterations == 0) throw std::invalid_argument("PBKDF2 needs at least one round");
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const uint8_t*>(password.data()),
                       iterations, salt_size, salt, out_size, out);
}

std::string hash_password(std::string_view password, unsigned iterations) {
    std::vector<unsigned char> salt(salt_size);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("no random bytes for the password salt");
    unsigned char hash[hash_size];
    pbkdf2_sha256(password, salt.data(), salt.size(), iterations, hash, sizeof hash);
    std::string out = std::string(scheme) + "$" + std::to_string(iterations) + "$" +
                      to_hex(salt.data(), salt.size()) + "$" + to_hex(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return out;
}

std::string hash_password_argon2id(std::string_view password, argon2_cost cost) {
    unsigned char salt[salt_size];
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw std::runtime_error("no random bytes for the password salt");
    const std::size_t length = argon2_encodedlen(cost.passes, cost.memory_kib, cost.lanes,
                                                 salt_size, hash_size, Argon2_id);
    std::string encoded(length, '\0');
    const int rc = argon2id_hash_encoded(cost.passes, cost.memory_kib, cost.lanes, password.data(),
                                         password.size(), salt, sizeof salt, hash_size,
                                         encoded.data(), encoded.size());
    if (rc != ARGON2_OK)
        throw std::runtime_error(std::string("Argon2id: ") + argon2_error_message(rc));
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    return encoded;
}

bool needs_rehash(std::string_view stored, argon2_cost cost) {
    unsigned m = 0, t = 0, p = 0;
    const std::string text(stored.substr(0, 64));
    if (std::sscanf(text.c_str(), "$argon2id$v=19$m=%u,t=%u,p=%u$", &m, &t, &p) != 3) return true;
    return m < cost.memory_kib || t < cost.passes;
}

bool verify_password(std::string_view password, std::string_view stored) {
    if (stored.rfind("$argon2id$", 0) == 0) {
        std::string plain(password);
        // A string in another spelling is libargon2's to read; it compares
        // in constant time too, and wants C strings.
        const std::string encoded(stored);
        const std::optional<bool> kept = verify_argon2id_in_kept_area(plain, stored);
        const bool ok = kept ? *kept
                             : argon2id_verify(encoded.c_str(), plain.data(), plain.size()) ==
                                   ARGON2_OK;
        OPENSSL_cleanse(const_cast<char*>(plain.data()), plain.size());
        return ok;
    }
    auto take = [&stored]() {
        const auto dollar = stored.find('$');
        const std::string_view part = stored.substr(0, dollar);
        stored.remove_prefix(dollar == std::string_view::npos ? stored.size() : dollar + 1);
        return part;
    };
    if (take() != scheme) return false;
    const std::string_view count = take();
    unsigned iterations = 0;
    const auto r = std::from_chars(count.data(), count.data() + count.size(), iterations);
    if (r.ec != std::errc() || r.ptr != count.data() + count.size() || iterations == 0)
        return false;
    std::vector<unsigned char> salt, expected;
    if (!from_hex(take(), salt) || !from_hex(take(), expected) || expected.size() != hash_size ||
        !stored.empty())
        return false;
    unsigned char hash[hash_size];
    pbkdf2_sha256(password, salt.data(), salt.size(), iterations, hash, sizeof hash);
    const bool ok = CRYPTO_memcmp(hash, expected.data(), hash_size) == 0;
    OPENSSL_cleanse(hash, sizeof hash);
    return ok;
}

} // namespace kestrane::service
