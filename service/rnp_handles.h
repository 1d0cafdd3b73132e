// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// rnp_handles - owning handles for the RNP objects the service uses, so that
// every way out of a step releases them.
#pragma once

#include <memory>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <string>

namespace kestrane::service {

// One stateless functor carries an overload for each RNP handle type, and overload resolution on
// the pointer type picks the matching destroy call, so the same deleter serves all the unique_ptr
// aliases below. unique_ptr does not call it for a null pointer. A further handle type needs both
// an overload here and an alias.
struct rnp_deleter {
    void operator()(rnp_ffi_st* p) const { rnp_ffi_destroy(p); }
    void operator()(rnp_input_st* p) const { rnp_input_destroy(p); }
    void operator()(rnp_output_st* p) const { rnp_output_destroy(p); }
    void operator()(rnp_key_handle_st* p) const { rnp_key_handle_destroy(p); }
    void operator()(rnp_op_generate_st* p) const { rnp_op_generate_destroy(p); }
    void operator()(rnp_op_encrypt_st* p) const { rnp_op_encrypt_destroy(p); }
    void operator()(rnp_op_verify_st* p) const { rnp_op_verify_destroy(p); }
    void operator()(rnp_uid_handle_st* p) const { rnp_uid_handle_destroy(p); }
    void operator()(rnp_signature_handle_st* p) const { rnp_signature_handle_destroy(p); }
    void operator()(rnp_identifier_iterator_st* p) const { rnp_identifier_iterator_destroy(p); }
};

using ffi_ptr = std::unique_ptr<rnp_ffi_st, rnp_deleter>;
using input_ptr = std::unique_ptr<rnp_input_st, rnp_deleter>;
using output_ptr = std::unique_ptr<rnp_output_st, rnp_deleter>;
using key_ptr = std::unique_ptr<rnp_key_handle_st, rnp_deleter>;
using generate_ptr = std::unique_ptr<rnp_op_generate_st, rnp_deleter>;
using encrypt_ptr = std::unique_ptr<rnp_op_encrypt_st, rnp_deleter>;
using verify_ptr = std::unique_ptr<rnp_op_verify_st, rnp_deleter>;
using uid_ptr = std::unique_ptr<rnp_uid_handle_st, rnp_deleter>;
using signature_ptr = std::unique_ptr<rnp_signature_handle_st, rnp_deleter>;
using iterator_ptr = std::unique_ptr<rnp_identifier_iterator_st, rnp_deleter>;

// Takes an RNP-allocated string, frees it, and returns a copy ("" for null).
inline std::string take_rnp_string(char* text) {
    // The null test comes first because building a std::string from a null char pointer is
    // undefined behaviour.
    std::string out = text ? text : "";
    // Only strings that RNP hands over may come here. A string it merely lends, such as the names
    // from an identifier iterator, must not be freed.
    rnp_buffer_destroy(text);
    return out;
}

} // namespace kestrane::service
