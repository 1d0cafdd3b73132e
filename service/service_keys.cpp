// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "service_keys.h"
#include "rnp_quiet.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace kestrane::service {

namespace {

// Turns an RNP result code into an exception, so that the steps below can follow one another
// without error branches; the owning handles release what was already made.
void check(rnp_result_t rc, const char* what) {
    if (rc != RNP_SUCCESS)
        throw pgp_failure(std::string(what) + " failed (RNP error " + std::to_string(rc) + ")");
}

// A negative count from the reader becomes a failed read, which makes the RNP operation fail. A
// count of 0 is passed on as success and means the end of the input.
bool read_callback(void* ctx, void* buf, size_t len, size_t* read) {
    const long n = (*static_cast<const byte_reader*>(ctx))(static_cast<char*>(buf), len);
    if (n < 0) return false;
    *read = static_cast<size_t>(n);
    return true;
}

// False from the writer stops the operation: this is how a sink that refuses its data ends a
// decryption early.
bool write_callback(void* ctx, const void* buf, size_t len) {
    return (*static_cast<const byte_writer*>(ctx))(static_cast<const char*>(buf), len);
}

// RNP keeps only the address of `source`, so the reader must outlive the returned input. The
// const_cast is there because the context is a plain void pointer; the callback casts it back to
// const.
input_ptr input_from(const byte_reader& source) {
    rnp_input_t in = nullptr;
    check(rnp_input_from_callback(&in, read_callback, nullptr, const_cast<byte_reader*>(&source)),
          "opening the input");
    return input_ptr(in);
}

// As with input_from(), `sink` is referred to and not copied, and must outlive the output.
output_ptr output_to(const byte_writer& sink) {
    rnp_output_t out = nullptr;
    check(rnp_output_to_callback(&out, write_callback, nullptr, const_cast<byte_writer*>(&sink)),
          "opening the output");
    return output_ptr(out);
}

std::string memory_text(rnp_output_t out) {
    uint8_t* data = nullptr;
    size_t size = 0;
    // The false asks for no copy: the bytes still belong to `out`, so they are copied into the
    // string while it is alive.
    check(rnp_output_memory_get_buf(out, &data, &size, false), "reading the export");
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace

// The new context holds no keys until import_keys() or generate_key() adds some. Key handles taken
// from it must be released before it is.
ffi_ptr new_context() {
    rnp_ffi_t ffi = nullptr;
    check(rnp_ffi_create(&ffi, "GPG", "GPG"), "creating the OpenPGP context");
    silence_rnp_log(ffi);
    return ffi_ptr(ffi);
}

std::string fingerprint_of(rnp_key_handle_t key) {
    char* fpr = nullptr;
    check(rnp_key_get_fprint(key, &fpr), "reading a fingerprint");
    return take_string(fpr);
}

// The new key exists only in `ffi`; the returned fingerprint is what export_key() needs to get it
// out.
std::string generate_key(rnp_ffi_t ffi, const std::string& user_id, bool encryption_subkey) {
    rnp_op_generate_t raw = nullptr;
    check(rnp_op_generate_create(&raw, ffi, "EDDSA"), "starting key generation");
    generate_ptr op(raw);
    check(rnp_op_generate_set_userid(op.get(), user_id.c_str()), "setting the user id");
    // An expiration of 0 means that the key never expires.
    check(rnp_op_generate_set_expiration(op.get(), 0), "setting the expiry");
    check(rnp_op_generate_execute(op.get()), "generating the key");
    rnp_key_handle_t primary_raw = nullptr;
    check(rnp_op_generate_get_key(op.get(), &primary_raw), "reading the new key");
    key_ptr primary(primary_raw);
    // An EdDSA key can only sign, so a key that is to receive encrypted messages needs this ECDH
    // subkey. It is bound to the primary key, which therefore has to be generated first.
    if (encryption_subkey) {
        rnp_op_generate_t sub_raw = nullptr;
        check(rnp_op_generate_subkey_create(&sub_raw, ffi, primary.get(), "ECDH"),
              "starting subkey generation");
        generate_ptr sub(sub_raw);
        check(rnp_op_generate_set_curve(sub.get(), "Curve25519"), "choosing the curve");
        check(rnp_op_generate_set_expiration(sub.get(), 0), "setting the subkey expiry");
        check(rnp_op_generate_execute(sub.get()), "generating the subkey");
    }
    return fingerprint_of(primary.get());
}

std::string export_key(rnp_ffi_t ffi, const std::string& fingerprint, bool secret) {
    rnp_key_handle_t raw = nullptr;
    check(rnp_locate_key(ffi, "fingerprint", fingerprint.c_str(), &raw), "finding the key");
    // RNP reports success with a null handle when no key matches, so the result code alone does
    // not show that the key was found.
    if (raw == nullptr) throw pgp_failure("key " + fingerprint + " not found");
    key_ptr key(raw);
    rnp_output_t out_raw = nullptr;
    check(rnp_output_to_memory(&out_raw, 0), "opening memory output");
    output_ptr out(out_raw);
    // The subkeys go along, since without them the exported key would lose its encryption part.
    const uint32_t flags = RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_SUBKEYS |
                           (secret ? RNP_KEY_EXPORT_SECRET : RNP_KEY_EXPORT_PUBLIC);
    check(rnp_key_export(key.get(), out.get(), flags), "exporting the key");
    return memory_text(out.get());
}

void import_keys(rnp_ffi_t ffi, std::string_view armoured, bool secret) {
    rnp_input_t raw = nullptr;
    // The false lets RNP read the caller's text in place; that is enough, because the input is
    // gone before this function returns.
    check(rnp_input_from_memory(&raw, reinterpret_cast<const uint8_t*>(armoured.data()),
                                armoured.size(), false),
          "reading the key text");
    input_ptr in(raw);
    const uint32_t flags = RNP_LOAD_SAVE_PUBLIC_KEYS | (secret ? RNP_LOAD_SAVE_SECRET_KEYS : 0);
    char* results = nullptr;
    check(rnp_import_keys(ffi, in.get(), flags, &results), "importing keys");
    // The import's report is not used, but it was allocated by RNP and must be freed.
    rnp_buffer_destroy(results);
}

// Returns the first primary key with exactly this user id, or null. `except_fingerprint` leaves
// one key out, so that another key under the same user id can be found. The returned handle must
// not outlive `ffi`.
key_ptr find_primary_by_user(rnp_ffi_t ffi, const std::string& user_id,
                             const std::string& except_fingerprint) {
    // The "userid" lookup returns only the first match, so walk every key.
    rnp_identifier_iterator_t it_raw = nullptr;
    check(rnp_identifier_iterator_create(ffi, &it_raw, "fingerprint"), "listing keys");
    iterator_ptr it(it_raw);
    const char* fpr = nullptr;
    while (rnp_identifier_iterator_next(it.get(), &fpr) == RNP_SUCCESS && fpr != nullptr) {
        if (except_fingerprint == fpr) continue;
        rnp_key_handle_t raw = nullptr;
        // A key that cannot be looked up or examined is passed over, so it does not end the
        // search.
        if (rnp_locate_key(ffi, "fingerprint", fpr, &raw) != RNP_SUCCESS || raw == nullptr)
            continue;
        key_ptr key(raw);
        bool primary = false;
        if (rnp_key_is_primary(key.get(), &primary) != RNP_SUCCESS || !primary) continue;
        size_t count = 0;
        rnp_key_get_uid_count(key.get(), &count);
        for (size_t i = 0; i < count; ++i) {
            char* uid = nullptr;
            if (rnp_key_get_uid_at(key.get(), i, &uid) != RNP_SUCCESS) continue;
            if (take_string(uid) == user_id) return key;
        }
    }
    return nullptr;
}

// Reads the whole file into memory. An empty file gives an empty string; only a file that cannot
// be opened throws here.
std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw pgp_failure("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sink receives plain text while the decryption runs, before the protection is known. The
// caller must therefore treat what it took as provisional until this returns and `encrypted` and
// `integrity` have been looked at.
opened_message open_message(rnp_ffi_t ffi, const byte_reader& source, const byte_writer& sink) {
    input_ptr in = input_from(source);
    output_ptr out = output_to(sink);
    rnp_op_verify_t raw = nullptr;
    check(rnp_op_verify_create(&raw, ffi, in.get(), out.get()), "starting decryption");
    verify_ptr op(raw);
    // Requests are not signed; a signature by a stranger must not fail them.
    rnp_op_verify_set_flags(op.get(), RNP_VERIFY_IGNORE_SIGS_ON_DECRYPT);
    // Also throws when the source failed or the sink returned false; the reason has to be asked of
    // them, as the exception carries only RNP's code.
    check(rnp_op_verify_execute(op.get()), "decryption");
    char* mode = nullptr;
    char* cipher = nullptr;
    bool valid = false;
    check(rnp_op_verify_get_protection_info(op.get(), &mode, &cipher, &valid),
          "reading the protection");
    const std::string mode_text = take_string(mode);
    opened_message result;
    result.cipher = take_string(cipher);
    // Mode "none" gives neither flag, "cfb" gives `encrypted` alone, and "cfb-mdc" gives both if
    // the check at the end of the data held.
    result.encrypted = mode_text != "none";
    // "cfb" is the old encrypted packet without a modification detection code.
    result.integrity = result.encrypted && mode_text != "cfb" && valid;
    return result;
}

void seal_message(rnp_ffi_t ffi, rnp_key_handle_t recipient, rnp_key_handle_t signer, bool armoured,
                  const compression& how, const std::string& file_name, const byte_reader& source,
                  const byte_writer& sink) {
    input_ptr in = input_from(source);
    output_ptr out = output_to(sink);
    rnp_op_encrypt_t raw = nullptr;
    check(rnp_op_encrypt_create(&raw, ffi, in.get(), out.get()), "starting encryption");
    // Declared after `in` and `out`, so the operation is released before the streams it works on.
    encrypt_ptr op(raw);
    check(rnp_op_encrypt_add_recipient(op.get(), recipient), "adding the recipient");
    check(rnp_op_encrypt_add_signature(op.get(), signer, nullptr), "adding the signature");
    check(rnp_op_encrypt_set_armor(op.get(), armoured), "choosing the armour");
    check(rnp_op_encrypt_set_file_name(op.get(), file_name.c_str()), "naming the file");
    check(rnp_op_encrypt_set_creation_time(op.get(), static_cast<uint32_t>(std::time(nullptr))),
          "dating the signature");
    check(rnp_op_encrypt_set_compression(op.get(), how.algorithm, how.level),
          "choosing the compression");
    // Everything set above must be in place by now: this one call reads the source to its end,
    // compresses, signs and encrypts it.
    check(rnp_op_encrypt_execute(op.get()), "encryption");
    // Finishing explicitly brings a failure of the last writes to light; releasing the handle
    // could not report it.
    check(rnp_output_finish(out.get()), "finishing the output");
}

} // namespace kestrane::service

namespace kestrane::service {

// An RNP error counts as no, so this never throws on a failed query itself.
bool can_encrypt_to(rnp_key_handle_t key) {
    auto usable = [](rnp_key_handle_t k) {
        bool valid = false, allows = false;
        return rnp_key_is_valid(k, &valid) == RNP_SUCCESS && valid &&
               rnp_key_allows_usage(k, "encrypt", &allows) == RNP_SUCCESS && allows;
    };
    bool valid = false;
    // The primary key comes first: if it is not valid, its subkeys are not considered, even those
    // valid by themselves.
    if (rnp_key_is_valid(key, &valid) != RNP_SUCCESS || !valid) return false;
    if (usable(key)) return true;
    size_t count = 0;
    rnp_key_get_subkey_count(key, &count);
    // This is the usual way to a yes for keys from generate_key(): the EdDSA primary fails the
    // usage test and its ECDH subkey passes. `count` stays 0 if it could not be read, which leaves
    // no subkey to try.
    return any_handle<key_ptr>(
        count, [&](size_t i, rnp_key_handle_t* raw) { return rnp_key_get_subkey_at(key, i, raw); },
        [&](size_t, key_ptr& sub) { return usable(sub.get()); });
}

} // namespace kestrane::service
