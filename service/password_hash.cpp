// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "password_hash.h"

#include "argon2_memory.h"
#include "base64.h"

#include <argon2.h>
#include <charconv>
#include <cstdio>
#include <nettle/pbkdf2.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrane::service {

namespace {

// Sizes in bytes. In the PBKDF2 form the salt becomes 32 hex digits and the hash 64;
// verify_password refuses a PBKDF2 hash of any other length.
constexpr std::size_t salt_size = 16;
constexpr std::size_t hash_size = 32;
constexpr std::string_view scheme = "pbkdf2-sha256";

std::string to_hex(const unsigned char* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Reads what to_hex writes, and capitals too. Empty text succeeds with an empty result, so a
// caller that needs a certain length must check it.
bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        const auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // The pointer check catches a pair that is only half a number: "4g" parses as 4 but stops
        // one character early.
        if (r.ec != std::errc() || r.ptr != hex.data() + i + 2) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// Base64 without padding, as PHC strings carry the salt and the hash.
bool from_unpadded_base64(std::string_view text, std::vector<unsigned char>& out) {
    // Each character adds six bits, and a byte is taken off the top as soon as eight are there.
    // "TWE" has the values 19, 22 and 4: after the second, 1238 >> 4 gives 77 ('M') with four bits
    // left; after the third, the low byte of 79236 >> 2 gives 97 ('a') with two zero bits left.
    out.clear();
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        const unsigned v = base64_value(c);
        if (v > 63) return false;
        bits = (bits << 6) | v;
        count += 6;
        if (count >= 8) {
            count -= 8;
            // `bits` is never masked; the cast keeps the low eight bits, and older ones shift out
            // of the top harmlessly, unsigned overflow being well defined.
            out.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    // Leftover bits must be a partial digit's zero padding.
    return count < 6 && (bits & ((1u << count) - 1)) == 0;
}

// The parts of "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>".
struct argon2id_string {
    unsigned version = 0, memory_kib = 0, passes = 0, lanes = 0;
    std::vector<unsigned char> salt, hash;
};

// Reads the numbers with sscanf and the two Base64 fields by hand. `out` may be partly filled when
// the result is false, so it must be used only on true.
bool parse_argon2id(std::string_view stored, argon2id_string& out) {
    static constexpr std::string_view prefix = "$argon2id$";
    if (stored.rfind(prefix, 0) != 0) return false;
    stored.remove_prefix(prefix.size());
    // sscanf needs a terminated string, which a string_view does not promise. The 64 characters
    // are ample: four numbers of ten digits with their labels take 52.
    const std::string numbers(stored.substr(0, 64));
    int used = 0;
    // %n is not counted in the result, so 4 means just the four numbers. `used` stays 0 unless the
    // '$' after p was matched too; for "v=19$m=19456,t=2,p=1$" it becomes 21, where the salt
    // begins.
    if (std::sscanf(numbers.c_str(), "v=%u$m=%u,t=%u,p=%u$%n", &out.version, &out.memory_kib,
                    &out.passes, &out.lanes, &used) != 4 ||
        used == 0)
        return false;
    stored.remove_prefix(static_cast<std::size_t>(used));
    const auto dollar = stored.find('$');
    // An empty hash is refused because its length sets how many bytes verify_argon2id computes.
    return dollar != std::string_view::npos &&
           from_unpadded_base64(stored.substr(0, dollar), out.salt) &&
           from_unpadded_base64(stored.substr(dollar + 1), out.hash) && !out.hash.empty();
}

// The check with its work area from argon2_memory; the string read here
// rather than by libargon2, which can take an allocator only this way.
// Empty when the string is not in the form parse_argon2id reads.
std::optional<bool> verify_argon2id(std::string_view password, std::string_view stored) {
    argon2id_string parts;
    if (!parse_argon2id(stored, parts)) return std::nullopt;
    // The stored hash decides the output length, which Argon2 mixes into its result, so a
    // different length would never match.
    std::vector<unsigned char> computed(parts.hash.size());
    std::string plain(password); // libargon2 may wipe what it is given
    argon2_context ctx{};
    ctx.out = computed.data();
    ctx.outlen = static_cast<uint32_t>(computed.size());
    ctx.pwd = reinterpret_cast<uint8_t*>(plain.data());
    ctx.pwdlen = static_cast<uint32_t>(plain.size());
    ctx.salt = parts.salt.data();
    ctx.saltlen = static_cast<uint32_t>(parts.salt.size());
    // The costs come from the stored string, not from argon2_cost, so hashes made at other costs
    // still verify after the defaults change.
    ctx.t_cost = parts.passes;
    ctx.m_cost = parts.memory_kib;
    ctx.lanes = parts.lanes;
    ctx.threads = parts.lanes;
    ctx.version = parts.version;
    ctx.allocate_cbk = take_argon2_area;
    ctx.free_cbk = give_back_argon2_area;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // Recomputes the hash into `computed` and compares it with the stored one. Any other result,
    // such as parameters the library rejects, counts as a wrong password.
    const bool ok =
        argon2id_verify_ctx(&ctx, reinterpret_cast<const char*>(parts.hash.data())) == ARGON2_OK;
    // OPENSSL_cleanse, since a plain memset just before the buffers are freed could be optimised
    // away.
    OPENSSL_cleanse(plain.data(), plain.size());
    OPENSSL_cleanse(computed.data(), computed.size());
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
    // Four fields joined by '$', in the order verify_password takes them apart. The round count is
    // stored with the hash, so changing the default leaves older hashes verifiable.
    std::string out = std::string(scheme) + "$" + std::to_string(iterations) + "$" +
                      to_hex(salt.data(), salt.size()) + "$" + to_hex(hash, sizeof hash);
    OPENSSL_cleanse(hash, sizeof hash);
    return out;
}

std::string hash_password_argon2id(std::string_view password, argon2_cost cost) {
    unsigned char salt[salt_size];
    if (RAND_bytes(salt, sizeof salt) != 1)
        throw std::runtime_error("no random bytes for the password salt");
    // This length includes the terminating null, which the resize at the end cuts off again so
    // that the result holds only the text.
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
    // Anything but version 19 of Argon2id fails to match, a PBKDF2 string included, and asks for a
    // new hash. With the default cost, m=19456,t=2 is kept, while m=65536,t=1 is replaced because
    // one pass is fewer than two, whatever the memory.
    if (std::sscanf(text.c_str(), "$argon2id$v=19$m=%u,t=%u,p=%u$", &m, &t, &p) != 3) return true;
    return m < cost.memory_kib || t < cost.passes;
}

bool verify_password(std::string_view password, std::string_view stored) {
    if (stored.rfind("$argon2id$", 0) == 0) {
        // An empty optional is not a wrong password: the string has a form parse_argon2id does not
        // read, such as one without "v=", and the library's own parser below decides.
        if (const std::optional<bool> ok = verify_argon2id(password, stored)) return *ok;
        // argon2id_verify compares in constant time; it wants C strings.
        const std::string encoded(stored);
        const std::string plain(password);
        const bool ok = argon2id_verify(encoded.c_str(), plain.data(), plain.size()) == ARGON2_OK;
        OPENSSL_cleanse(const_cast<char*>(plain.data()), plain.size());
        return ok;
    }
    // Cuts the next field off the front of `stored`, so the order of the calls matters. From
    // "pbkdf2-sha256$1000$ab$cd" the first call returns the scheme and leaves "1000$ab$cd"; the
    // last finds no '$', returns "cd" and leaves nothing.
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
    // The whole field must be a number: "1000x" stops early, and a count too large for unsigned
    // gives an error code. Zero is refused here because pbkdf2_sha256 would throw, and a malformed
    // string must give false.
    if (r.ec != std::errc() || r.ptr != count.data() + count.size() || iterations == 0)
        return false;
    std::vector<unsigned char> salt, expected;
    // || evaluates left to right, so the salt is taken before the hash. The size check also keeps
    // the comparison below within `expected`, and text left over after a further '$' is refused.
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
