// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "pgp_client.h"

#include <rnp/rnp_err.h>
#include <stdexcept>

namespace kestrane::test {

namespace {

// Takes over a string that RNP allocated: the text is copied, then released with RNP's own
// deallocator, so the caller must not use the pointer again. Null gives an empty string.
std::string take(char* text) {
    std::string out = text ? text : "";
    rnp_buffer_destroy(text);
    return out;
}

// The caller destroys the handle. It starts as null and stays so when no key matches, which is how
// callers detect a missing key.
rnp_key_handle_t by_user(rnp_ffi_t ffi, const std::string& user_id) {
    rnp_key_handle_t key = nullptr;
    rnp_locate_key(ffi, "userid", user_id.c_str(), &key);
    return key;
}

// The final false asks for a pointer into the output's own buffer instead of a copy, so this must
// run before `out` is destroyed. The explicit size keeps zero bytes in the content.
std::string memory_of(rnp_output_t out) {
    uint8_t* data = nullptr;
    size_t size = 0;
    rnp_output_memory_get_buf(out, &data, &size, false);
    return std::string(reinterpret_cast<char*>(data), size);
}

} // namespace

pgp_client::pgp_client() {
    if (rnp_ffi_create(&ffi_, "GPG", "GPG") != RNP_SUCCESS) throw std::runtime_error("rnp ffi");
}

pgp_client::~pgp_client() {
    rnp_ffi_destroy(ffi_);
}

bool pgp_client::import(const std::string& armoured) {
    rnp_input_t in = nullptr;
    // The input reads the caller's bytes in place (false: no copy), so `armoured` has to outlive
    // `in`.
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(armoured.data()), armoured.size(),
                          false);
    char* results = nullptr;
    const auto rc =
        rnp_import_keys(ffi_, in, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS, &results);
    rnp_buffer_destroy(results);
    rnp_input_destroy(in);
    return rc == RNP_SUCCESS;
}

bool pgp_client::certified_by(const std::string& user_id, const std::string& authority_user) {
    rnp_key_handle_t key = by_user(ffi_, user_id);
    rnp_key_handle_t ca = by_user(ffi_, authority_user);
    bool found = false;
    if (key && ca) {
        char* ca_id = nullptr;
        rnp_key_get_keyid(ca, &ca_id);
        const std::string authority_id = take(ca_id);
        rnp_uid_handle_t uid = nullptr;
        size_t count = 0;
        // Only the first user id is examined. If there is none, count stays 0 and the loop does
        // not run.
        if (rnp_key_get_uid_handle_at(key, 0, &uid) == RNP_SUCCESS)
            rnp_uid_get_signature_count(uid, &count);
        for (size_t i = 0; i < count && !found; ++i) {
            rnp_signature_handle_t sig = nullptr;
            if (rnp_uid_get_signature_at(uid, i, &sig) != RNP_SUCCESS) continue;
            char* id = nullptr;
            rnp_signature_get_keyid(sig, &id);
            // take comes first so that the id is released whether or not it matches. A
            // self-signature carries the key's own id and is passed over; a matching id alone is
            // not enough, the signature must also verify.
            found = take(id) == authority_id && rnp_signature_is_valid(sig, 0) == RNP_SUCCESS;
            rnp_signature_handle_destroy(sig);
        }
        rnp_uid_handle_destroy(uid);
    }
    rnp_key_handle_destroy(key);
    rnp_key_handle_destroy(ca);
    return found;
}

std::string pgp_client::encrypt_to(const std::string& user_id, const std::string& plain,
                                   int zlib_level) {
    rnp_key_handle_t key = by_user(ffi_, user_id);
    if (!key) throw std::runtime_error("no key for " + user_id);
    rnp_input_t in = nullptr;
    rnp_output_t out = nullptr;
    rnp_op_encrypt_t op = nullptr;
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), false);
    rnp_output_to_memory(&out, 0);
    rnp_op_encrypt_create(&op, ffi_, in, out);
    rnp_op_encrypt_add_recipient(op, key);
    rnp_op_encrypt_set_armor(op, true);
    // The default of -1 leaves RNP's own choice of compression; 0 and above force ZLIB at that
    // level.
    if (zlib_level >= 0) rnp_op_encrypt_set_compression(op, "ZLIB", zlib_level);
    // The result is kept until every handle is released, so that the throw below leaks none of
    // them.
    const auto rc = rnp_op_encrypt_execute(op);
    std::string text = memory_of(out);
    rnp_op_encrypt_destroy(op);
    rnp_output_destroy(out);
    rnp_input_destroy(in);
    rnp_key_handle_destroy(key);
    if (rc != RNP_SUCCESS) throw std::runtime_error("encryption failed");
    return text;
}

std::string pgp_client::make_filer_key(const std::string& user_id) {
    rnp_op_generate_t op = nullptr;
    rnp_op_generate_create(&op, ffi_, "EDDSA");
    rnp_op_generate_set_userid(op, user_id.c_str());
    rnp_op_generate_execute(op);
    rnp_key_handle_t primary = nullptr;
    // The subkey is bound to this handle, so it is fetched before the operation that made it is
    // destroyed.
    rnp_op_generate_get_key(op, &primary);
    rnp_op_generate_destroy(op);
    // EdDSA can only sign, so encryption to this filer needs the ECDH subkey, and the export below
    // has to include subkeys.
    rnp_op_generate_subkey_create(&op, ffi_, primary, "ECDH");
    rnp_op_generate_set_curve(op, "Curve25519");
    rnp_op_generate_execute(op);
    rnp_op_generate_destroy(op);
    rnp_output_t out = nullptr;
    rnp_output_to_memory(&out, 0);
    rnp_key_export(primary, out,
                   RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS);
    std::string text = memory_of(out);
    rnp_output_destroy(out);
    rnp_key_handle_destroy(primary);
    return text;
}

std::string pgp_client::secret_key(const std::string& user_id) {
    rnp_key_handle_t key = nullptr;
    if (rnp_locate_key(ffi_, "userid", user_id.c_str(), &key) != RNP_SUCCESS || key == nullptr)
        return {};
    rnp_output_t out = nullptr;
    rnp_output_to_memory(&out, 0);
    rnp_key_export(key, out,
                   RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SECRET | RNP_KEY_EXPORT_SUBKEYS);
    std::string text = memory_of(out);
    rnp_output_destroy(out);
    rnp_key_handle_destroy(key);
    return text;
}

pgp_client::opened pgp_client::open(const std::string& message) {
    opened result;
    rnp_input_t in = nullptr;
    rnp_output_t out = nullptr;
    rnp_op_verify_t op = nullptr;
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                          false);
    rnp_output_to_memory(&out, 0);
    rnp_op_verify_create(&op, ffi_, in, out);
    result.ok = rnp_op_verify_execute(op) == RNP_SUCCESS;
    size_t count = 0;
    rnp_op_verify_get_signature_count(op, &count);
    for (size_t i = 0; i < count; ++i) {
        rnp_op_verify_signature_t sig = nullptr;
        rnp_op_verify_get_signature_at(op, i, &sig);
        // A signature that fails its check leaves signer and signed_at alone. When several are
        // valid, the last one sets the time.
        if (rnp_op_verify_signature_get_status(sig) != RNP_SUCCESS) continue;
        rnp_key_handle_t key = nullptr;
        rnp_op_verify_signature_get_key(sig, &key);
        char* uid = nullptr;
        if (key && rnp_key_get_primary_uid(key, &uid) == RNP_SUCCESS) result.signer = take(uid);
        rnp_key_handle_destroy(key);
        uint32_t expires = 0;
        rnp_op_verify_signature_get_times(sig, &result.signed_at, &expires);
    }
    char* name = nullptr;
    if (rnp_op_verify_get_file_info(op, &name, nullptr) == RNP_SUCCESS && name != nullptr)
        result.file_name = take(name);
    // Output of a failed message is withheld, so content stays empty unless ok is true.
    if (result.ok) result.content = memory_of(out);
    rnp_op_verify_destroy(op);
    rnp_output_destroy(out);
    rnp_input_destroy(in);
    return result;
}

} // namespace kestrane::test
