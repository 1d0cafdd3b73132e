// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// pgp_client - the test's own OpenPGP side of a filer, written against RNP
// directly (not through the service's code): it checks the service key,
// encrypts requests to it, and opens downloads.
#pragma once

#include <rnp/rnp.h>
#include <string>

namespace kestrane::test {

class pgp_client {
  public:
    pgp_client();
    ~pgp_client();
    pgp_client(const pgp_client&) = delete;
    pgp_client& operator=(const pgp_client&) = delete;

    // Imports armoured keys; false when RNP reads none.
    bool import(const std::string& armoured);

    // True when the key of `user_id` carries a valid certification on that
    // user id by the key of `authority_user`.
    bool certified_by(const std::string& user_id, const std::string& authority_user);

    // `plain` encrypted to `user_id`, armoured; compressed as RNP does by
    // default, or with ZLIB at `zlib_level` when it is given.
    std::string encrypt_to(const std::string& user_id, const std::string& plain,
                           int zlib_level = -1);

    // Generates a filer key pair for `user_id`; returns its armoured public key.
    std::string make_filer_key(const std::string& user_id);
    // The armoured secret key (with subkeys) of `user_id`, for another peer.
    std::string secret_key(const std::string& user_id);

    struct opened {
        bool ok = false;
        std::string content;
        std::string signer;     // primary user id of the signing key, when valid
        std::string file_name;  // the literal file name inside the message
        uint32_t signed_at = 0; // the valid signature's creation time
    };
    // Decrypts `message` and checks its signatures.
    opened open(const std::string& message);

  private:
    rnp_ffi_t ffi_ = nullptr;
};

} // namespace kestrane::test
