// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The library's PGP toolkit: the few operations the key manager and the
// filing exchange need, over RNP. Every function returns 0 for success and
// one of the codes below otherwise. Keyrings are the two files named by the
// caller (`pubring`, `pvtring`), read afresh by every call; every change is
// saved to them at once and atomically (a crash leaves the old file or the
// new one, never a mix). Nothing here shows a dialog or writes a message.
#pragma once

#include "compression.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrane::pgp {

enum : int {
    pgp_ok = 0,
    pgp_failed = 1,         // the operation did not complete
    pgp_bad_argument = 2,   // an empty path or user id, a malformed recipient list
    pgp_key_not_found = 3,  // no key with that user id
    pgp_no_passphrase = 4,  // a pass phrase is needed and none was given
    pgp_bad_passphrase = 5, // the pass phrase does not unlock the secret key
    pgp_keyring_error = 6,  // a keyring file cannot be read or saved
    pgp_scan_state = 7,     // a scan call out of order
    pgp_end_of_scan = 8,    // the scan has returned every key
};

// Signature status reported by receive_file. 2 and 5 are acceptable.
enum : int {
    pgp_sig_none = 0,             // the message is not signed
    pgp_sig_good = 2,             // good signature; the signer's key carries a certification
    pgp_sig_bad = 3,              // a signature does not verify
    pgp_sig_unknown_signer = 4,   // the signer's key is not on the public keyring
    pgp_sig_good_uncertified = 5, // good signature by a key no one else has certified
    pgp_sig_expired = 6,          // the signature or the signer's key has expired
};

// Writes the toolkit's version text ("RNP 0.16.3") into `buffer`, cut to fit.
int get_version(char* buffer, std::size_t size);

// Key scan: open the public keyring, fetch user ids one key at a time (the
// primary user id of each primary key, cut to the buffer), close. At most one
// scan is open in the process. get_next_public_key returns pgp_end_of_scan
// once every key has been returned.
int open_public_keyring(const char* pubring);
int get_next_public_key(char* user_id, std::size_t size);
int close_public_keyring();

// Removes one key whose user id equals `user_id` exactly, with its subkeys.
int remove_key(const char* user_id, const char* pubring);

// What add_key tells a filter about each key in the file.
struct key_info {
    std::string fingerprint;           // 40 upper-case hex digits (primary key)
    std::string key_id;                // the last 8 of them
    std::string user_id;               // primary user id
    std::vector<std::string> user_ids; // every user id, primary included
    std::string armored;               // the key alone as an ASCII-armoured block
    bool valid_now = false;            // not revoked, not expired, self-signatures hold
    bool can_certify = false;          // the primary key may certify others' keys
};
using key_filter = std::function<bool(const key_info&)>;

// Adds the public keys in `key_file` (one or more armoured or binary blocks)
// to `pubring`, merged with any copy already there. With a filter, only the
// keys it accepts are added; it fails when no key was added.
int add_key(const char* key_file, const char* pubring, const key_filter& accept = {});

// Reads every public key in a file; fails when the file cannot be read or holds none.
int read_keys(const char* key_file, std::vector<key_info>& keys);

// Writes the public key (with subkeys) of the first key whose user id equals
// `user_id`, ASCII-armoured, to `output`. With `pvtring`, only a key whose
// secret half is on that ring qualifies: another key that merely claims the
// user id is never taken for the local one.
int extract_key(const char* user_id, const char* output, const char* pubring,
                const char* pvtring = nullptr);

// Fingerprints of the primary keys on the secret ring `pvtring` (none when it
// does not exist); fails when it exists but cannot be read.
int secret_fingerprints(const char* pvtring, std::vector<std::string>& fingerprints);

// Makes the keys of `pubring` whose primary user id is one of `user_ids`
// exactly the keys of `key_file` (which must all carry such a user id): when
// the ring already holds the same keys, byte for byte, it is left as it is;
// otherwise the old ones are removed, the file's added and the ring saved
// once. pgp_keyring_error when the ring cannot be read or saved, pgp_failed
// when the file holds no key.
int refresh_keys(const std::vector<std::string>& user_ids, const char* key_file,
                 const char* pubring);

// On `pubring`, removes every key whose primary user id equals `user_id`,
// then adds the keys of `key_file` that `accept` takes, and saves the ring
// once; a ring that already holds exactly those keys, byte for byte, is left
// as it is. pgp_key_not_found when the filter took none (the ring is then
// untouched); pgp_keyring_error when the ring cannot be read or saved.
int replace_keys(const char* user_id, const char* key_file, const char* pubring,
                 const key_filter& accept);

// Generates a key pair for `user_id` (Ed25519 signing and certifying key with a
// Curve25519 encryption subkey, no expiry), its secret part protected by
// `passphrase`, and saves it into both keyrings (created when absent).
int generate_key(const char* user_id, const char* passphrase, const char* pubring,
                 const char* pvtring);

// Recipient list: one byte holding the number of recipients, then each
// recipient's user id followed by a line feed, then NUL.
std::string recipient_list(const std::string& user_id);

// Encrypts `input` to the recipients (the first key with each user id, with no
// certification needed), compressed as `how` says and
// ASCII-armoured, unsigned, into `output`, which is replaced only when the whole message was
// written. With `fingerprint`, the one recipient is the key with that fingerprint, and its primary
// user id must be the one in the list.
int encrypt_file(const char* input, const char* output, const char* recipients, const char* pubring,
                 const char* fingerprint = nullptr, const compression& how = {});

// The plain text source of encrypt_stream: fills up to `size` bytes and
// returns how many, 0 at the end. An exception it throws fails the encryption.
using plain_reader = std::function<std::size_t(char* buffer, std::size_t size)>;

// As encrypt_file, with the plain text taken from `reader`: it never reaches a
// file, and memory use does not grow with its length.
int encrypt_stream(const plain_reader& reader, const char* output, const char* recipients,
                   const char* pubring, const char* fingerprint = nullptr,
                   const compression& how = {});

// Takes each piece of a message as it is made; false (or an exception,
// which the operation passes on to its caller once it has let go) ends it.
using byte_sink = std::function<bool(const char* data, std::size_t size)>;

// As encrypt_stream, with the armoured message handed to `sink` piece by
// piece as it is made, instead of to a file: the message need never be held
// or stored. When the sink fails, part of the message has already gone to it.
int encrypt_to(const plain_reader& reader, const byte_sink& sink, const char* recipients,
               const char* pubring, const char* fingerprint = nullptr, const compression& how = {});

// Decrypts `input` with the secret key in `pvtring` unlocked by `passphrase`,
// and checks its signature against `pubring`. On success `output` holds the
// plain content (written only once the integrity check passed),
// `*signature_status` one of the pgp_sig_ values, `signer` the signer's
// primary user id and `date` the signing time as "YYYY-MM-DD HH:MM:SS" UTC
// (both empty when unsigned). On failure `output` is untouched.
// `details`, when given, receives what binds the message to a request.
struct message_details {
    std::string file_name;       // the literal file name inside the message
    std::uint32_t signed_at = 0; // the first signature's creation time (Unix time)
};
int receive_file(const char* input, const char* output, const char* passphrase,
                 int* signature_status, char* signer, std::size_t signer_size, char* date,
                 std::size_t date_size, const char* pubring, const char* pvtring,
                 message_details* details = nullptr);

// As receive_file, with the message read from `source` as it arrives and
// the plain content handed to `sink` as it is opened. What `source` or
// `sink` throws is passed on once the operation has let go. The content
// reaches the sink before the integrity check: it is to be trusted only when
// the result is pgp_ok (and the signature status acceptable).
int receive_stream(const plain_reader& source, const byte_sink& sink, const char* passphrase,
                   int* signature_status, char* signer, std::size_t signer_size, char* date,
                   std::size_t date_size, const char* pubring, const char* pvtring,
                   message_details* details = nullptr);

// True when every key on `pubring` whose user id equals `user_id` (at least
// one) is valid now and carries, on that user id, a certification that holds
// now (see any_valid_certifier) by the key with fingerprint `certifier` (40
// hex digits) on the same ring. `fingerprint`, when given, receives the
// first such key's fingerprint, and `features` the value of the notation
// `features_notation` on the newest such certification (empty without one).
bool certified_by(const char* user_id, const std::string& certifier, const char* pubring,
                  std::string* fingerprint = nullptr, std::string* features = nullptr);

// The notation on the authority's certification of a service's user id that
// names what the service adds to the base protocol.
inline constexpr const char* features_notation = "features@kestrane.invalid";

} // namespace kestrane::pgp
