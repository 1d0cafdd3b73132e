// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The key manager: the local keyrings named by PGPKM, the local key pair and
// the trusted authority key, reached through the handle pgp_km. A session's
// first handle prepares its keyrings; every operation of a handle can then
// rely on them. Work that changes the rings takes its keyring_turn.
#pragma once

#include "pgp/toolkit.h"
#include "platform/places.h"

#include <cstdint>
#include <ctime>
#include <istream>
#include <string>
#include <vector>

namespace kestrane {

// One trusted certification authority, read from the trust file.
struct trusted_key {
    std::string block;       // the key alone, ASCII-armoured
    std::string key_id;      // 8 upper-case hex digits
    std::string user_id;     // the key's primary user id
    std::string fingerprint; // 40 upper-case hex digits: what really names the key
    bool valid_now = false;  // a revoked or expired authority vouches for nothing
};

// The trusted authority keys of the trust file (platform::trusted_keys_file()),
// in file order. False when there is no such file, or it is unreadable or
// holds no key.
bool load_trusted_keys(std::vector<trusted_key>& keys);

// Why load_trusted_keys() found nothing, for the user: the file it could not
// read, or every place it looked at when there is none.
std::string trust_file_problem();

// The first trusted authority valid now that a key listing (as kestrane-keylist writes
// it) shows as a signer: a line beginning "sig" with the authority's key id
// at column 10 and its user id at column 31. Null when the listing shows none.
const trusted_key* listed_signer(std::istream& listing, const std::vector<trusted_key>& trusted);

// Shows "Could not <text of code>" in the "PGP Error" box owned by the host
// window and, once it is closed, raises kstn_xcpt_PGP.
[[noreturn]] void pgp_error(int code);

// Number of keys on the public keyring whose user id equals `user_id` byte
// for byte. Raises kstn_xcpt_PGP (box code 2) when the ring cannot be scanned.
int count_keys(const char* user_id);

// Removes every key that count_keys counts for `user_id`. Raises
// kstn_xcpt_PGP (box code 3) when one cannot be removed; those removed stay removed.
void remove_keys(const char* user_id);

// A scan of the public keyring, open for the life of the object. Opening
// raises kstn_xcpt_PGP (box code 2) on failure.
class key_scan {
  public:
    explicit key_scan(const char* user_id);
    ~key_scan();
    key_scan(const key_scan&) = delete;
    key_scan& operator=(const key_scan&) = delete;

    // The next key's user id into `buffer`: 0, pgp::pgp_end_of_scan, or a failure code.
    int next(char* buffer, std::size_t size);
    // Ends the scan; raises kstn_xcpt_PGP (box code 2) when closing fails.
    void close();
    const std::string& user_id() const noexcept { return user_id_; }

  private:
    std::string user_id_;
    bool open_ = false;
};

// What binds a download's answer to its request.
struct download_binding {
    std::string remote_name;  // the name the request asked for
    std::time_t requested_at; // when the request was made
    std::uint64_t max_bytes;  // the most the content may hold; 0, no bound
    // From the service's signed download receipt, when it sent one: the
    // content must have this SHA-256 (lower-case hex) and size.
    std::string sha256 = {};
    std::uint64_t bytes = 0;
};

// The SHA-256 (lower-case hex) and size of a file's content.
struct content_digest {
    std::string sha256;
    std::uint64_t bytes = 0;
};

// How much older than its request a download's signature may be.
inline constexpr std::time_t max_signature_age = 24 * 60 * 60;

class pgp_km {
  public:
    // The first construction in the current session (for the default
    // session, in the process) prepares the keyrings: creates
    // the keyring folders, generates the local key pair for PGPKM.PGPuser when
    // the public ring has none, and, when `refresh` is true, replaces the
    // authority keys on the ring with those of the trust file. Later
    // constructions ignore `refresh` and never retry. Raises kstn_xcpt_PGP,
    // after the "PGP Error" box, whenever the keyrings are not ready.
    explicit pgp_km(bool refresh);

    // Removes every key of `user_id` from the public ring, then adds the keys
    // in `key_file` whose primary user id is `user_id` and that do not claim
    // to be a trusted authority (by user id, key id or fingerprint). 1 when at
    // least one key was added, else 0. A `user_id` naming an authority, the
    // local user (PGPKM.PGPuser) or a key whose secret half is on the secret
    // ring gives 0 and removes nothing.
    // Raises kstn_xcpt_PGP when the ring cannot be rewritten.
    int replace_key(const char* user_id, const char* key_file);
    // The same on another public ring (a scratch copy of the real one).
    int replace_key_on(const char* pubring, const char* user_id, const char* key_file);

    // The authority check: 1 when the listing of `user_id`'s key shows a
    // certification by a trusted authority valid now and every key of
    // `user_id` on the ring is valid now and really carries a certification
    // by that authority's key (same fingerprint as in the trust file) that
    // holds now. Never raises, never shows a message.
    int verify_key(const char* user_id);
    // The same on another public ring; `fingerprint` receives the proven key's,
    // `features` what the authority's certification says it announces.
    int verify_key_on(const char* pubring, const char* user_id, std::string* fingerprint,
                      std::string* features = nullptr);

    // Writes `user_id`'s public key, armoured, to `key_file`: the key whose
    // secret half is on the secret ring, never another that claims the user id.
    // 1 on success.
    int extract_key(const char* user_id, const char* key_file);

    // Encrypts `input` to `recipient` (no local certification needed),
    // compressed as `how` says and ASCII-armoured, into `output`. 1 on success.
    int encrypt_file(const char* recipient, const char* input, const char* output,
                     const compression& how = {});

    // As encrypt_file, with the plain text read from `reader` (0 at the end),
    // so that it never reaches the disk; memory does not grow with its size.
    // With `fingerprint`, the recipient is the key with that fingerprint (the
    // one the authority check proved), which must carry `recipient` as its
    // primary user id.
    int encrypt_stream(const char* recipient, const pgp::plain_reader& reader, const char* output,
                       const char* fingerprint = nullptr, const compression& how = {});

    // As encrypt_stream, with the armoured message handed to `sink` as it is
    // made (pgp::encrypt_to). 1 on success; what the sink throws is passed on.
    int encrypt_to(const char* recipient, const pgp::plain_reader& reader,
                   const pgp::byte_sink& sink, const char* fingerprint = nullptr,
                   const compression& how = {});

    // Opens `input` with the local secret key unlocked by `passphrase` (null:
    // the host's or $KESTRANE_PASSPHRASE). 1 when it carries an acceptable
    // signature by exactly `signer` and its content now stands at
    // `destination`; the earlier destination, if any, is kept as
    // destination + ".~" (an older backup is replaced). On 0 the destination
    // is untouched, except when the final copy fails (shown to the user).
    int receive_file(const char* signer, const char* input, const char* destination,
                     const char* passphrase = nullptr);

    // As receive_file, with the message read from `source` as it arrives and
    // its content decrypted straight into the staging file beside
    // `destination`, installed only once it checked out. What `source`
    // throws is passed on, with nothing installed. With `binding`, the
    // message must also be the answer to that request: a literal file name,
    // when it carries one, equal to the requested name; a signature no older
    // than max_signature_age before the request; content no larger than the
    // bound. Each refusal is reported at detail level. `installed`, when
    // given, receives the SHA-256 and size of the content installed, taken
    // as it was decrypted.
    int receive_stream(const char* signer, const pgp::plain_reader& source, const char* destination,
                       const char* passphrase = nullptr, const download_binding* binding = nullptr,
                       content_digest* installed = nullptr);
};

} // namespace kestrane
