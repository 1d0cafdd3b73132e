// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Fixture for the key manager: a library_test whose keyrings, trust file and
// pass phrase live in the sandbox, with the keyring state forgotten so every
// test prepares its own rings. Helpers play the filing service's side with
// RNP directly and GnuPG as an independent peer.
#pragma once

#include "base/session.h"
#include "engine/settings.h"
#include "library_fixture.h"

#include <filesystem>
#include <string>

namespace kestrane::test {

inline constexpr const char* authority_uid = "KAMO-ID Certification Authority";
inline constexpr const char* service_uid = "Test-Filing-Service";
inline constexpr const char* other_uid = "Other-Filing-Service";
inline constexpr const char* test_passphrase = "correct horse battery staple";

// Runs `program` as the key listing of the default session's transfers
// (empty: the listing made in process).
inline void set_listing_program(const std::string& program) {
    default_session().listing_program = program;
}

// A committed test key file under tests/data/pgp.
std::filesystem::path data_file(const std::string& name);

// Fingerprints of the primary keys in a key file or keyring, in order.
std::vector<std::string> fingerprints_in(const std::filesystem::path& file);

// How pgp_test::make_message makes its message, beyond the defaults (no
// literal file name, signed now, not compressed).
struct message_options {
    std::string literal_name;
    uint32_t signed_at = 0; // Unix time; 0, now
    bool compressed = false;
};

class pgp_test : public library_test {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path rings() { return sb().root() / "rings"; }
    std::filesystem::path pubring() { return PGPKM.pubring; }

    // A message holding `text`, encrypted to the keys in `recipient_file` and,
    // unless `signer_secret` is empty, signed by the secret key in that file.
    std::filesystem::path make_message(const std::string& text,
                                       const std::filesystem::path& recipient_file,
                                       const std::filesystem::path& signer_secret,
                                       const std::string& name = "message.asc",
                                       const message_options& options = {});

    // Decrypts with GnuPG in a private home holding `secret_file`; nullopt
    // when gpg fails. With `packets`, also GnuPG's listing of the message's
    // packets, the decrypted ones included.
    std::optional<std::string> gpg_decrypt(const std::filesystem::path& message,
                                           const std::filesystem::path& secret_file,
                                           std::string* packets = nullptr);

    // The local public key, extracted through a prepared pgp_km.
    std::filesystem::path local_public_key();
};

} // namespace kestrane::test
