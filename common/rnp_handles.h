// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Owning wrappers for RNP's handles and returned strings, so that every way
// out of a function releases them (an ffi left alive leaks its keyrings).
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrane {

template <typename T, rnp_result_t (*destroy)(T)>
struct rnp_deleter {
    void operator()(T handle) const noexcept { destroy(handle); }
};

template <typename T, rnp_result_t (*destroy)(T)>
using rnp_ptr = std::unique_ptr<std::remove_pointer_t<T>, rnp_deleter<T, destroy>>;

using ffi_ptr = rnp_ptr<rnp_ffi_t, rnp_ffi_destroy>;
using input_ptr = rnp_ptr<rnp_input_t, rnp_input_destroy>;
using output_ptr = rnp_ptr<rnp_output_t, rnp_output_destroy>;
using key_ptr = rnp_ptr<rnp_key_handle_t, rnp_key_handle_destroy>;
using uid_ptr = rnp_ptr<rnp_uid_handle_t, rnp_uid_handle_destroy>;
using signature_ptr = rnp_ptr<rnp_signature_handle_t, rnp_signature_handle_destroy>;
using iterator_ptr = rnp_ptr<rnp_identifier_iterator_t, rnp_identifier_iterator_destroy>;
using encrypt_ptr = rnp_ptr<rnp_op_encrypt_t, rnp_op_encrypt_destroy>;
using verify_ptr = rnp_ptr<rnp_op_verify_t, rnp_op_verify_destroy>;
using generate_ptr = rnp_ptr<rnp_op_generate_t, rnp_op_generate_destroy>;

// Takes a string RNP returned, releasing RNP's copy; empty when `text` is null.
inline std::string take_string(char* text) {
    if (text == nullptr) return {};
    std::string owned(text);
    rnp_buffer_destroy(text);
    return owned;
}

// Every key of `ffi`, primary keys and subkeys, in RNP's order (found by
// fingerprint: the "userid" walk would merge keys that share a user id);
// nothing when the keys cannot be walked.
inline std::optional<std::vector<key_ptr>> all_keys(rnp_ffi_t ffi) {
    rnp_identifier_iterator_t raw = nullptr;
    if (rnp_identifier_iterator_create(ffi, &raw, "fingerprint") != RNP_SUCCESS)
        return std::nullopt;
    iterator_ptr it(raw);
    std::vector<key_ptr> keys;
    const char* fpr = nullptr;
    while (rnp_identifier_iterator_next(it.get(), &fpr) == RNP_SUCCESS && fpr != nullptr) {
        rnp_key_handle_t key = nullptr;
        if (rnp_locate_key(ffi, "fingerprint", fpr, &key) == RNP_SUCCESS && key != nullptr)
            keys.emplace_back(key);
    }
    return keys;
}

// A signature's type as RNP names it ("positive", "certification revocation", ...).
inline std::string signature_type(rnp_signature_handle_t sig) {
    char* type = nullptr;
    if (rnp_signature_get_type(sig, &type) != RNP_SUCCESS) return {};
    return take_string(type);
}

// The issuer's key id (16 hex digits) as the signature names it.
inline std::string signature_issuer(rnp_signature_handle_t sig) {
    char* id = nullptr;
    if (rnp_signature_get_keyid(sig, &id) != RNP_SUCCESS) return {};
    return take_string(id);
}

inline uint32_t signature_creation(rnp_signature_handle_t sig) {
    uint32_t created = 0;
    rnp_signature_get_creation(sig, &created);
    return created;
}

// Visits the `count` handles that `get_at(index, &raw)` hands out, each one
// owned while `visit(index, owned)` runs (which may keep it by moving it);
// stops as soon as `visit` returns true, and says whether it did.
template <typename Ptr, typename GetAt, typename Visit>
bool any_handle(std::size_t count, GetAt get_at, Visit visit) {
    for (std::size_t i = 0; i < count; ++i) {
        typename Ptr::pointer raw = nullptr;
        if (get_at(i, &raw) != RNP_SUCCESS || raw == nullptr) continue;
        Ptr owned(raw);
        if (visit(i, owned)) return true;
    }
    return false;
}

// True when `key` may be relied on now: its self-signatures hold, it is not
// revoked and has not expired.
inline bool key_valid_now(rnp_key_handle_t key) {
    bool valid = false, revoked = true, expired = true;
    return rnp_key_is_valid(key, &valid) == RNP_SUCCESS && valid &&
           rnp_key_is_revoked(key, &revoked) == RNP_SUCCESS && !revoked &&
           rnp_key_is_expired(key, &expired) == RNP_SUCCESS && !expired;
}

inline bool is_certification(const std::string& type) {
    return type == "certification (generic)" || type == "certification (persona)" ||
           type == "certification (casual)" || type == "certification (positive)";
}

// Calls `visit(signer)` with the signer's key for every certification on
// `uid` that holds now: it verifies against a signer key on the ring, has not
// expired, its signer is valid now, and its issuer has not withdrawn it with a
// certification revocation made at the same time or later. Stops as soon as
// `visit` returns true, and says whether it did.
//
// RNP 0.16 verifies no certification revocation by a key other than the
// certified one, so a revocation counts by the issuer it names: a forged one
// can only withdraw trust, which anyone on the line can deny anyway.
template <typename Visit>
bool any_valid_certifier(rnp_uid_handle_t uid, Visit visit) {
    struct withdrawal {
        std::string issuer;
        uint32_t created;
    };
    std::vector<signature_ptr> certifications;
    std::vector<withdrawal> withdrawals;
    size_t sigs = 0;
    rnp_uid_get_signature_count(uid, &sigs);
    any_handle<signature_ptr>(
        sigs,
        [&](size_t s, rnp_signature_handle_t* raw) {
            return rnp_uid_get_signature_at(uid, s, raw);
        },
        [&](size_t, signature_ptr& sig) {
            const std::string type = signature_type(sig.get());
            if (type == "certification revocation")
                withdrawals.push_back({signature_issuer(sig.get()), signature_creation(sig.get())});
            else if (is_certification(type) && rnp_signature_is_valid(sig.get(), 0) == RNP_SUCCESS)
                certifications.push_back(std::move(sig));
            return false;
        });
    for (const auto& sig : certifications) {
        rnp_key_handle_t raw_signer = nullptr;
        if (rnp_signature_get_signer(sig.get(), &raw_signer) != RNP_SUCCESS ||
            raw_signer == nullptr)
            continue;
        key_ptr signer(raw_signer);
        if (!key_valid_now(signer.get())) continue;
        const std::string issuer = signature_issuer(sig.get());
        const uint32_t created = signature_creation(sig.get());
        const bool withdrawn =
            std::any_of(withdrawals.begin(), withdrawals.end(), [&](const withdrawal& w) {
                return !w.issuer.empty() && w.issuer == issuer && w.created >= created;
            });
        if (withdrawn) continue;
        if (visit(signer.get(), sig.get())) return true;
    }
    return false;
}

} // namespace kestrane
