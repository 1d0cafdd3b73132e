// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Clear-signed texts (the service's signed receipts): checking one against
// the public keyring, and naming the keys that may have signed it.
#pragma once

#include <string>
#include <vector>

namespace kestrane::pgp {

struct cleartext_result {
    std::string text;           // the signed text, as the signature covers it
    std::string signer_primary; // fingerprint of the signer's primary key
    std::string signer_user_id; // its primary user id
};

// Verifies the clear-signed `message` against the keys on `pubring`. 0 when
// it carries exactly one signature and that signature is good and current;
// `out` then holds the signed text and the signer. Otherwise pgp_failed (or
// pgp_keyring_error) and `out` is left empty. The keys of `extra_ring`, when
// given, count as well.
int verify_cleartext(const std::string& message, const char* pubring, cleartext_result& out,
                     const char* extra_ring = nullptr);

// Copies the public key `fingerprint` (with its subkeys) from `pubring` onto
// the ring file `ring`, made when missing and replaced in one step.
bool keep_public_key(const std::string& fingerprint, const char* pubring, const char* ring);

// Fingerprints (40 upper-case hex digits) of the primary keys on `pubring`
// whose primary user id is exactly `user_id`.
std::vector<std::string> fingerprints_of(const char* user_id, const char* pubring);

} // namespace kestrane::pgp
