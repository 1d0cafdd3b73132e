// Owning wrappers for RNP's handles and returned strings, so that every way
// out of a function releases them (an ffi left alive leaks its keyrings).
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <memory>
#include <string>

namespace kestrane::pgp {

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

// Calls `visit(signer)` with the signer's key for every certification on
// `uid` that verifies cryptographically against a signer key on the ring;
// stops as soon as `visit` returns true, and says whether it did.
template <typename Visit>
bool any_valid_certifier(rnp_uid_handle_t uid, Visit visit) {
    size_t sigs = 0;
    rnp_uid_get_signature_count(uid, &sigs);
    for (size_t s = 0; s < sigs; ++s) {
        rnp_signature_handle_t raw_sig = nullptr;
        if (rnp_uid_get_signature_at(uid, s, &raw_sig) != RNP_SUCCESS) continue;
        signature_ptr sig(raw_sig);
        if (rnp_signature_is_valid(sig.get(), 0) != RNP_SUCCESS) continue;
        rnp_key_handle_t raw_signer = nullptr;
        if (rnp_signature_get_signer(sig.get(), &raw_signer) != RNP_SUCCESS ||
            raw_signer == nullptr)
            continue;
        key_ptr signer(raw_signer);
        if (visit(signer.get())) return true;
    }
    return false;
}

} // namespace kestrane::pgp
