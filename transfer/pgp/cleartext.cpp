// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "cleartext.h"

#include "pgp/toolkit.h"
#include "platform/files.h"
#include "rnp_handles.h"
#include "rnp_quiet.h"

namespace kestrane::pgp {

namespace {

// Checks clear-signed texts against the keys of ring files, and copies or looks up public keys on
// such rings. Each public function has public_ring build a new rnp context from the files, works
// in that context and returns plain strings or a result code, so no loaded key outlives a call.
// verify_cleartext reports the signer by the fingerprint of its primary key, which is the form
// keep_public_key takes to find a key again. A ring file that does not exist counts as an empty
// one, while a file that is there but cannot be loaded is a failure.
bool load_public(rnp_ffi_t ffi, const char* ring) {
    if (ring == nullptr || !platform::file_exists(ring)) return true;
    rnp_input_t in_raw = nullptr;
    if (rnp_input_from_path(&in_raw, ring) != RNP_SUCCESS) return false;
    input_ptr in(in_raw);
    return rnp_load_keys(ffi, "GPG", in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS) == RNP_SUCCESS;
}

// Both rings are loaded into one context, so a later lookup finds a key whichever file it came
// from. Null means that the context could not be made or that an existing ring did not load.
ffi_ptr public_ring(const char* pubring, const char* extra_ring = nullptr) {
    rnp_ffi_t raw = nullptr;
    if (rnp_ffi_create(&raw, "GPG", "GPG") != RNP_SUCCESS) return nullptr;
    ffi_ptr ffi(raw);
    silence_rnp_log(raw);
    if (!load_public(ffi.get(), pubring) || !load_public(ffi.get(), extra_ring)) return nullptr;
    return ffi;
}

// The primary key of `key` (itself when it is one).
key_ptr primary_of(rnp_ffi_t ffi, rnp_key_handle_t key) {
    bool primary = false;
    if (rnp_key_is_primary(key, &primary) != RNP_SUCCESS) return nullptr;
    char* fpr = nullptr;
    // A signing subkey has a fingerprint of its own, so for a subkey the primary's is asked for
    // instead.
    if (primary ? rnp_key_get_fprint(key, &fpr) != RNP_SUCCESS
                : rnp_key_get_primary_fprint(key, &fpr) != RNP_SUCCESS)
        return nullptr;
    const std::string text = take_string(fpr);
    rnp_key_handle_t found = nullptr;
    // The lookup can succeed and still leave `found` null when the key is not loaded; the caller's
    // test for an empty key_ptr covers that too.
    if (rnp_locate_key(ffi, "fingerprint", text.c_str(), &found) != RNP_SUCCESS) return nullptr;
    return key_ptr(found);
}

// Falls back to the first user id when no primary one can be had, and to an empty string when
// there is neither.
std::string primary_uid(rnp_key_handle_t key) {
    char* uid = nullptr;
    if (rnp_key_get_primary_uid(key, &uid) == RNP_SUCCESS) return take_string(uid);
    if (rnp_key_get_uid_at(key, 0, &uid) == RNP_SUCCESS) return take_string(uid);
    return {};
}

} // namespace

bool keep_public_key(const std::string& fingerprint, const char* pubring, const char* ring) {
    ffi_ptr from = public_ring(pubring);
    // A key handle belongs to its context, so the key passes from `from` to `kept` as exported
    // bytes.
    ffi_ptr kept = public_ring(ring);
    if (!from || !kept) return false;
    rnp_key_handle_t key_raw = nullptr;
    if (rnp_locate_key(from.get(), "fingerprint", fingerprint.c_str(), &key_raw) != RNP_SUCCESS ||
        key_raw == nullptr)
        return false;
    key_ptr key(key_raw);
    rnp_output_t mem_raw = nullptr;
    if (rnp_output_to_memory(&mem_raw, 0) != RNP_SUCCESS) return false;
    output_ptr mem(mem_raw);
    // The subkeys go along because a signature made by one can only be checked with that subkey on
    // the ring.
    if (rnp_key_export(key.get(), mem.get(), RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS) !=
        RNP_SUCCESS)
        return false;
    uint8_t* data = nullptr;
    size_t size = 0;
    // Neither this call nor the input below copies the bytes: they stay owned by `mem`, which must
    // live until the import is done.
    if (rnp_output_memory_get_buf(mem.get(), &data, &size, false) != RNP_SUCCESS) return false;
    rnp_input_t in_raw = nullptr;
    if (rnp_input_from_memory(&in_raw, data, size, false) != RNP_SUCCESS) return false;
    input_ptr in(in_raw);
    char* results = nullptr;
    if (rnp_import_keys(kept.get(), in.get(), RNP_LOAD_SAVE_PUBLIC_KEYS, &results) != RNP_SUCCESS)
        return false;
    // The import names each key and subkey "new", "updated" or "unchanged": a
    // key kept before, as it is, leaves the file alone.
    const std::string imported = take_string(results);
    // One changed part is enough: an "unchanged" primary key with one "new" subkey still has the
    // ring written.
    if (imported.find("\"new\"") == std::string::npos &&
        imported.find("\"updated\"") == std::string::npos)
        return true;
    rnp_output_t out_raw = nullptr;
    // A temporary beside the file, renamed over it when finished.
    if (rnp_output_to_file(&out_raw, ring, RNP_OUTPUT_FILE_OVERWRITE | RNP_OUTPUT_FILE_RANDOM) !=
        RNP_SUCCESS)
        return false;
    output_ptr out(out_raw);
    // The whole of `kept` is written, earlier keys included. The finishing call does the rename,
    // so it may run only after the save succeeded; a failed save never reaches the old ring.
    return rnp_save_keys(kept.get(), "GPG", out.get(), RNP_LOAD_SAVE_PUBLIC_KEYS) == RNP_SUCCESS &&
           rnp_output_finish(out.get()) == RNP_SUCCESS;
}

int verify_cleartext(const std::string& message, const char* pubring, cleartext_result& out,
                     const char* extra_ring) {
    // Cleared first and filled after the last check, so that an early return cannot leave an
    // earlier call's signer in it.
    out = {};
    ffi_ptr ffi = public_ring(pubring, extra_ring);
    if (!ffi) return pgp_keyring_error;
    rnp_input_t in_raw = nullptr;
    if (rnp_input_from_memory(&in_raw, reinterpret_cast<const uint8_t*>(message.data()),
                              message.size(), false) != RNP_SUCCESS)
        return pgp_failed;
    input_ptr in(in_raw);
    rnp_output_t out_raw = nullptr;
    if (rnp_output_to_memory(&out_raw, 64 * 1024) != RNP_SUCCESS) return pgp_failed;
    output_ptr text(out_raw);
    rnp_op_verify_t op_raw = nullptr;
    if (rnp_op_verify_create(&op_raw, ffi.get(), in.get(), text.get()) != RNP_SUCCESS)
        return pgp_failed;
    verify_ptr op(op_raw);
    // Without this flag one valid signature could carry a message that also holds a bad one.
    rnp_op_verify_set_flags(op.get(), RNP_VERIFY_REQUIRE_ALL_SIGS);
    if (rnp_op_verify_execute(op.get()) != RNP_SUCCESS) return pgp_failed;

    size_t count = 0;
    // Just the signature at index 0 is looked at below, so a message with two good ones (count 2)
    // is refused, not credited to the first.
    if (rnp_op_verify_get_signature_count(op.get(), &count) != RNP_SUCCESS || count != 1)
        return pgp_failed;
    rnp_op_verify_signature_t sig = nullptr;
    if (rnp_op_verify_get_signature_at(op.get(), 0, &sig) != RNP_SUCCESS ||
        rnp_op_verify_signature_get_status(sig) != RNP_SUCCESS)
        return pgp_failed;
    rnp_key_handle_t signer_raw = nullptr;
    if (rnp_op_verify_signature_get_key(sig, &signer_raw) != RNP_SUCCESS || signer_raw == nullptr)
        return pgp_failed;
    key_ptr signer(signer_raw);
    // The signer is named by its primary key, so receipts signed by different subkeys of one key
    // give the same fingerprint.
    key_ptr primary = primary_of(ffi.get(), signer.get());
    if (!primary) return pgp_failed;

    uint8_t* data = nullptr;
    size_t size = 0;
    if (rnp_output_memory_get_buf(text.get(), &data, &size, false) != RNP_SUCCESS)
        return pgp_failed;
    char* fpr = nullptr;
    rnp_key_get_fprint(primary.get(), &fpr);
    out.signer_primary = take_string(fpr);
    out.signer_user_id = primary_uid(primary.get());
    // The text comes from the verifier's output, not from `message`, so nothing outside the signed
    // part gets in. The buffer belongs to `text` and is copied before that goes.
    out.text.assign(reinterpret_cast<const char*>(data), size);
    return pgp_ok;
}

std::vector<std::string> fingerprints_of(const char* user_id, const char* pubring) {
    std::vector<std::string> found;
    // A ring that cannot be loaded gives an empty list, the same as a ring without a match.
    ffi_ptr ffi = public_ring(pubring);
    if (!ffi) return found;
    rnp_identifier_iterator_t it_raw = nullptr;
    if (rnp_identifier_iterator_create(ffi.get(), &it_raw, "fingerprint") != RNP_SUCCESS)
        return found;
    iterator_ptr it(it_raw);
    const char* fpr = nullptr;
    // The end of the ring shows as success with a null `fpr`, hence both tests.
    while (rnp_identifier_iterator_next(it.get(), &fpr) == RNP_SUCCESS && fpr != nullptr) {
        rnp_key_handle_t raw = nullptr;
        if (rnp_locate_key(ffi.get(), "fingerprint", fpr, &raw) != RNP_SUCCESS || raw == nullptr)
            continue;
        key_ptr key(raw);
        bool primary = false;
        // The walk can also meet subkeys, which are dropped here. The user id must match whole:
        // "Agency" does not find "Agency Test".
        if (rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary &&
            primary_uid(key.get()) == user_id)
            found.emplace_back(fpr);
    }
    return found;
}

} // namespace kestrane::pgp
