// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_keys - the service's OpenPGP work through RNP: making keys at
// `init`, loading the service key for a conversation, opening a request and
// sealing a download. Every conversation uses its own RNP context, so the
// threads that serve conversations share no RNP state.
#pragma once

#include "compression.h"
#include "rnp_handles.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrane::service {

struct pgp_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A context with no keys, its log silenced (see rnp_quiet.h).
ffi_ptr new_context();

// Generates an EdDSA primary key for `user_id` that never expires; with
// `encryption_subkey`, also a Curve25519 encryption subkey. Returns the
// primary key's fingerprint. The secret parts are not protected by a pass
// phrase: the service must open requests unattended, so its key files are
// kept owner-only instead.
std::string generate_key(rnp_ffi_t ffi, const std::string& user_id, bool encryption_subkey);

// The armoured public (with subkeys) or secret key of `fingerprint`.
std::string export_key(rnp_ffi_t ffi, const std::string& fingerprint, bool secret);

// Imports every key in `armoured` (public keys and, with `secret`, secret
// keys). Throws pgp_failure when the text holds no key RNP can read.
void import_keys(rnp_ffi_t ffi, std::string_view armoured, bool secret);

// The primary key whose user id list holds `user_id` exactly, skipping
// `except_fingerprint`; null when there is none.
key_ptr find_primary_by_user(rnp_ffi_t ffi, const std::string& user_id,
                             const std::string& except_fingerprint = {});

std::string fingerprint_of(rnp_key_handle_t key);

// Reads a whole (small) file; throws pgp_failure naming it when it cannot.
std::string read_small_file(const std::filesystem::path& path);

// Byte sources and sinks for streaming through RNP. A reader returns the
// count read (0 at the end) or -1 on failure; a writer returns false on
// failure.
using byte_reader = std::function<long(char* buffer, std::size_t size)>;
using byte_writer = std::function<bool(const char* data, std::size_t size)>;

struct opened_message {
    bool encrypted = false; // the message was encrypted (not merely wrapped)
    bool integrity = false; // with a modification detection code or AEAD, and it held
    std::string cipher;     // RNP's name of the symmetric cipher ("AES256", "CAST5", ...)

    // True for the ciphers with 64-bit blocks, which only old clients use.
    bool cipher_has_64_bit_blocks() const {
        return cipher == "IDEA" || cipher == "TRIPLEDES" || cipher == "CAST5" ||
               cipher == "BLOWFISH";
    }
};

// Decrypts the message from `source` with the secret keys of `ffi` into
// `sink`. Throws pgp_failure when the message cannot be opened or fails its
// integrity check; data written to `sink` before that is not to be trusted.
opened_message open_message(rnp_ffi_t ffi, const byte_reader& source, const byte_writer& sink);

// Encrypts `source` to `recipient` and signs it with `signer` (a key with
// its secret part in `ffi`) as of now, compressed as `how` says, armoured or
// binary, into `sink`; the message carries `file_name` as its literal file
// name, so that the client can tell it is the file it asked for. Throws
// pgp_failure when it cannot.
void seal_message(rnp_ffi_t ffi, rnp_key_handle_t recipient, rnp_key_handle_t signer, bool armoured,
                  const compression& how, const std::string& file_name, const byte_reader& source,
                  const byte_writer& sink);

} // namespace kestrane::service

namespace kestrane::service {

// True when `key` is valid and it or one of its valid subkeys may encrypt.
bool can_encrypt_to(rnp_key_handle_t key);

} // namespace kestrane::service
