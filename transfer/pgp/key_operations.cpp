// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "key_manager.h"

#include "base/reporting.h"
#include "base/session.h"
#include "base/temp_file.h"
#include "block_queue.h"
#include "kestrane.h"
#include "key_listing.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/spawn.h"
#include "sha256.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace kestrane {

namespace {

// The blocks a download's content is hashed and written in.
constexpr std::size_t store_block_size = 64 * 1024;

// The listing of `user_id`'s key on `pubring`: made in process, or by the
// program the session names in its place. Whatever goes wrong leaves no
// lines, and no lines prove nothing.
std::string key_listing(const char* pubring, const char* user_id) {
    const std::string& program = current_session().listing_program;
    if (program.empty()) {
        std::string lines;
        list_keys(pubring, user_id, [&](const std::string& line) {
            lines += line;
            lines += '\n';
        });
        return lines;
    }
    temp_file listing("zev");
    if (!listing.valid()) return {};
    // The program's exit status is not used: its listing is the answer.
    platform::run_program(program, {"+nomanual", "-kvv", user_id, pubring}, listing.name());
    std::ifstream in(listing.name(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file name as the transcript may show it: a service chose it.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

bool claims_authority(const pgp::key_info& key, const std::vector<trusted_key>& trusted) {
    for (const auto& t : trusted) {
        if (key.fingerprint == t.fingerprint || key.key_id == t.key_id) return true;
        if (std::find(key.user_ids.begin(), key.user_ids.end(), t.user_id) != key.user_ids.end())
            return true;
    }
    return false;
}

// A "sig" line names the signer's key id at column 10 and user id at column 31.
bool names_signer(const std::string& line, const trusted_key& key) {
    return line.compare(0, 3, "sig") == 0 && line.size() >= 10 + key.key_id.size() &&
           line.compare(10, key.key_id.size(), key.key_id) == 0 &&
           line.size() >= 31 + key.user_id.size() &&
           line.compare(31, key.user_id.size(), key.user_id) == 0;
}

// A signed answer is the answer to this request only when it carries the
// requested name (if it names a file at all) and was signed no earlier than
// a day before the request: an old file sent again fails.
bool bound_to_request(const download_binding& binding, const pgp::message_details& details,
                      const char* date) {
    if (!details.file_name.empty() && details.file_name != binding.remote_name) {
        report_message(("Download refused: the file inside the message is named \"" +
                        printable(details.file_name) + "\", not \"" + binding.remote_name +
                        "\" as requested")
                           .c_str(),
                       detail_level);
        return false;
    }
    if (static_cast<std::time_t>(details.signed_at) < binding.requested_at - max_signature_age) {
        report_message((std::string("Download refused: signed ") + date +
                        " UTC, more than 24 hours before the request (an old file sent again)")
                           .c_str(),
                       detail_level);
        return false;
    }
    return true;
}

} // namespace

const trusted_key* listed_signer(std::istream& listing, const std::vector<trusted_key>& trusted) {
    std::string line;
    while (std::getline(listing, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const auto& t : trusted)
            if (t.valid_now && names_signer(line, t)) return &t;
    }
    return nullptr;
}

int pgp_km::replace_key(const char* user_id, const char* key_file) {
    return replace_key_on(pgpkm().pubring, user_id, key_file);
}

int pgp_km::replace_key_on(const char* pubring, const char* user_id, const char* key_file) {
    if (user_id == nullptr || user_id[0] == '\0' || key_file == nullptr) return 0;
    // Without the trust file the filter below could not tell an authority
    // look-alike, and nothing could be proven anyway.
    std::vector<trusted_key> trusted;
    if (!load_trusted_keys(trusted)) return 0;
    for (const auto& t : trusted)
        if (t.user_id == user_id) return 0;
    const std::string wanted(user_id);
    if (wanted == pgpkm().PGPuser) return 0;
    // The local key pair is whatever has a secret half: no user id a service
    // names may displace it.
    std::vector<std::string> secret;
    if (pgp::secret_fingerprints(pgpkm().pvtring, secret) != pgp::pgp_ok) return 0;
    std::vector<pgp::key_info> on_ring;
    if (platform::file_exists(pubring) && pgp::read_keys(pubring, on_ring) != pgp::pgp_ok) return 0;
    for (const auto& k : on_ring)
        if (k.user_id == wanted &&
            std::find(secret.begin(), secret.end(), k.fingerprint) != secret.end())
            return 0;
    const auto accept = [&](const pgp::key_info& key) {
        return key.user_id == wanted && !claims_authority(key, trusted);
    };
    const int r = pgp::replace_keys(user_id, key_file, pubring, accept);
    if (r == pgp::pgp_keyring_error) pgp_error(3);
    return r == pgp::pgp_ok ? 1 : 0;
}

int pgp_km::verify_key(const char* user_id) {
    return verify_key_on(pgpkm().pubring, user_id, nullptr);
}

int pgp_km::verify_key_on(const char* pubring, const char* user_id, std::string* fingerprint,
                          std::string* features) {
    if (user_id == nullptr || user_id[0] == '\0') return 0;
    std::istringstream in(key_listing(pubring, user_id));
    std::vector<trusted_key> trusted;
    if (!load_trusted_keys(trusted)) return 0;

    const trusted_key* signer = listed_signer(in, trusted);
    if (signer == nullptr) return 0;
    // The listing shows 8 hex digits; the full fingerprint settles which key signed.
    return pgp::certified_by(user_id, signer->fingerprint, pubring, fingerprint, features) ? 1 : 0;
}

int pgp_km::extract_key(const char* user_id, const char* key_file) {
    return pgp::extract_key(user_id, key_file, pgpkm().pubring, pgpkm().pvtring) == pgp::pgp_ok ? 1
                                                                                                : 0;
}

int pgp_km::encrypt_file(const char* recipient, const char* input, const char* output,
                         const compression& how) {
    if (recipient == nullptr) return 0;
    const std::string list = pgp::recipient_list(recipient);
    return pgp::encrypt_file(input, output, list.c_str(), pgpkm().pubring, nullptr, how) ==
                   pgp::pgp_ok
               ? 1
               : 0;
}

int pgp_km::encrypt_to(const char* recipient, const pgp::plain_reader& reader,
                       const pgp::byte_sink& sink, const char* fingerprint,
                       const compression& how) {
    if (recipient == nullptr) return 0;
    const std::string list = pgp::recipient_list(recipient);
    return pgp::encrypt_to(reader, sink, list.c_str(), pgpkm().pubring, fingerprint, how) ==
                   pgp::pgp_ok
               ? 1
               : 0;
}

int pgp_km::encrypt_stream(const char* recipient, const pgp::plain_reader& reader,
                           const char* output, const char* fingerprint, const compression& how) {
    if (recipient == nullptr) return 0;
    const std::string list = pgp::recipient_list(recipient);
    return pgp::encrypt_stream(reader, output, list.c_str(), pgpkm().pubring, fingerprint, how) ==
                   pgp::pgp_ok
               ? 1
               : 0;
}

namespace {

// The local pass phrase: the caller's, else the host's or $KESTRANE_PASSPHRASE
// (held in `held`, to be wiped). Null, after telling the user, when none.
const char* local_passphrase(const char* given, std::optional<std::string>& held) {
    if (given == nullptr) {
        held = current_session().passphrase();
        given = held ? held->c_str() : nullptr;
    }
    if (given == nullptr || given[0] == '\0') {
        report_message("No pass phrase for the local key: the host program must set one, or set "
                       "the KESTRANE_PASSPHRASE environment variable",
                       detail_level);
        return nullptr;
    }
    return given;
}

// Whether an opened message may be installed: opened, signed acceptably, by
// exactly `signer`.
bool acceptable(int opened, int status, const char* found_signer, const char* signer) {
    // The one failure the user can mend, so it is the one that is told.
    if (opened == pgp::pgp_bad_passphrase)
        report_message("Wrong pass phrase for the local key", detail_level);
    if (opened != pgp::pgp_ok) return false;
    if (status != pgp::pgp_sig_good && status != pgp::pgp_sig_good_uncertified) return false;
    return std::string(found_signer) == signer;
}

// Puts the staged content in place, keeping the earlier destination as its backup.
int install(platform::atomic_file& staged, const char* destination) {
    const std::string backup = std::string(destination) + ".~";
    if (platform::file_exists(destination))
        platform::keep_backup(destination, backup);
    else
        platform::remove_file(backup);
    if (!staged.commit()) {
        show_system_error("");
        return 0;
    }
    return 1;
}

} // namespace

int pgp_km::receive_file(const char* signer, const char* input, const char* destination,
                         const char* passphrase) {
    if (signer == nullptr || input == nullptr || destination == nullptr || destination[0] == '\0')
        return 0;
    std::optional<std::string> held;
    passphrase = local_passphrase(passphrase, held);
    if (passphrase == nullptr) return 0;
    temp_file plain("zev");
    if (!plain.valid()) return 0;
    int status = 1;
    char found_signer[256];
    char date[32];
    const int opened =
        pgp::receive_file(input, plain.name(), passphrase, &status, found_signer,
                          sizeof found_signer, date, sizeof date, pgpkm().pubring, pgpkm().pvtring);
    if (held) std::fill(held->begin(), held->end(), '\0');
    if (!acceptable(opened, status, found_signer, signer)) return 0;

    // The content is staged whole beside the destination before anything
    // there changes: a folder that cannot take it leaves the destination and
    // its backup as they were, and a crash at any point leaves the
    // destination old or new, never missing or half written.
    platform::atomic_file staged(destination);
    if (!staged.valid() || !platform::copy_into(plain.name(), staged)) {
        show_system_error("");
        return 0;
    }
    return install(staged, destination);
}

int pgp_km::receive_stream(const char* signer, const pgp::plain_reader& source,
                           const char* destination, const char* passphrase,
                           const download_binding* binding, content_digest* installed) {
    if (signer == nullptr || destination == nullptr || destination[0] == '\0') return 0;
    std::optional<std::string> held;
    passphrase = local_passphrase(passphrase, held);
    if (passphrase == nullptr) return 0;
    // The content goes straight into the staging file beside the
    // destination; it stays there, unseen, until the message has checked out.
    platform::atomic_file staged(destination);
    if (!staged.valid()) {
        if (held) std::fill(held->begin(), held->end(), '\0');
        show_system_error("");
        return 0;
    }
    // A small message may unpack to any size: the bound holds for what it unpacks to.
    const std::uint64_t bound = binding != nullptr ? binding->max_bytes : 0;
    // The error of a failed write, 0 while none failed.
    std::atomic<int> write_error{0};
    bool too_large = false;
    std::uint64_t written = 0;
    sha256_digest content;
    int status = 1;
    char found_signer[256];
    char date[32];
    int opened = pgp::pgp_failed;
    pgp::message_details details;
    {
        // The decrypted content is hashed and written on a thread of its own
        // in blocks, so that the decryption, the slowest step, never waits
        // for either.
        block_worker store([&](const char* data, std::size_t size) {
            content.update(data, size);
            if (write_error.load() == 0 && !staged.write(data, size))
                write_error = std::max(platform::last_error(), 1);
        });
        std::string block;
        const pgp::byte_sink into_staging = [&](const char* data, std::size_t size) {
            if (bound != 0 && size > bound - written) {
                too_large = true;
                return false;
            }
            if (write_error.load() != 0) return false;
            written += size;
            block.append(data, size);
            if (block.size() >= store_block_size) block = store.add(std::move(block));
            return true;
        };
        try {
            opened = pgp::receive_stream(source, into_staging, passphrase, &status, found_signer,
                                         sizeof found_signer, date, sizeof date, pgpkm().pubring,
                                         pgpkm().pvtring, &details);
        } catch (...) {
            if (held) std::fill(held->begin(), held->end(), '\0');
            throw;
        }
        if (held) std::fill(held->begin(), held->end(), '\0');
        if (!block.empty()) store.add(std::move(block));
        store.finish();
    }
    if (write_error.load() != 0) {
        platform::set_last_error(write_error.load());
        show_system_error("");
        return 0;
    }
    if (too_large) {
        report_message(download_too_large(bound).c_str(), detail_level);
        return 0;
    }
    if (!acceptable(opened, status, found_signer, signer)) return 0;
    if (binding != nullptr && !bound_to_request(*binding, details, date)) return 0;
    if (binding != nullptr && !binding->sha256.empty() &&
        (content.hex() != binding->sha256 || content.bytes() != binding->bytes)) {
        report_message(("Download refused: the file is not the one the download receipt names "
                        "(SHA-256 " +
                        content.hex().substr(0, 16) + "..., " + std::to_string(content.bytes()) +
                        " bytes)")
                           .c_str(),
                       detail_level);
        return 0;
    }
    if (!install(staged, destination)) return 0;
    if (installed != nullptr) *installed = {content.hex(), content.bytes()};
    return 1;
}

} // namespace kestrane
