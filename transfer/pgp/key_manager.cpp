// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "key_manager.h"

#include "base/exceptions.h"
#include "base/reporting.h"
#include "base/session.h"
#include "base/temp_file.h"
#include "kestrane.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/places.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

namespace kestrane {

namespace {

// Gets the keyrings ready for use: their folders, the user's own key pair and, on request, the
// authority keys of the trust file. Constructing a pgp_km runs prepare under the session's lock
// and keeps the outcome in the session, where later constructions find it. The steps mostly answer
// with true or false, and pgp_error turns a failure into a message box and an exception. Keys are
// counted through key_scan, which opens the public ring, steps through it and closes it again even
// when an exception cuts the scan short.
const char* error_text(int code) {
    switch (code) {
    case 1:
        return "initialize PGP keyrings";
    case 2:
        return "count public keys";
    case 3:
        return "remove key(s) from public keyring";
    default:
        return "continue (non-specific error)";
    }
}

void report(const std::string& text) {
    report_message(text.c_str(), step_level);
}

// The folder part of a keyring path; the keyring paths are full paths.
std::optional<std::string> ring_folder(const char* ring) {
    // "/keys/pub.pgp" gives "/keys" and "/pub.pgp" gives an empty text, the root, which
    // prepare_folder does not try to create. A path without a slash gives no folder and ends the
    // preparation.
    const char* slash = std::strrchr(ring, '/');
    if (slash == nullptr) return std::nullopt;
    return std::string(ring, slash);
}

bool prepare_folder(const char* ring, const char* label) {
    const auto folder = ring_folder(ring);
    if (!folder) return false;
    report(std::string(label) + *folder);
    return folder->empty() || platform::create_folders(*folder);
}

bool generate_local_pair() {
    report("Generating local keyring pair using");
    report(std::string("\t") + pgpkm().PGPuser);
    report(std::string("\t") + pgpkm().pubring);
    report(std::string("\t") + pgpkm().pvtring);
    const auto pass = current_session().passphrase();
    // An empty pass phrase is refused like a missing one, so no key pair is made with it.
    if (!pass || pass->empty()) {
        report("No pass phrase for the local key: the host program must set one, or set the "
               "KESTRANE_PASSPHRASE environment variable");
        return false;
    }
    return pgp::generate_key(pgpkm().PGPuser, pass->c_str(), pgpkm().pubring, pgpkm().pvtring) ==
           pgp::pgp_ok;
}

bool refresh_trusted_keys() {
    report("Refreshing trusted public key(s)");
    std::vector<trusted_key> trusted;
    if (!load_trusted_keys(trusted)) {
        report(trust_file_problem());
        return false;
    }
    // refresh_keys takes its keys from a file by name, so the armored blocks are written one after
    // another to a temporary file, with their user ids collected in the same order.
    temp_file cache("zev");
    std::ofstream out;
    if (cache.valid()) out.open(cache.name(), std::ios::binary | std::ios::trunc);
    report((out.is_open() ? "Opened cache " : "Failed to open cache ") + std::string(cache.name()));
    std::vector<std::string> user_ids;
    for (const auto& key : trusted) {
        out << key.block;
        report(out.good() ? "  Cached trusted key" : "  Failed to cache trusted key");
        user_ids.push_back(key.user_id);
    }
    // Closing flushes the stream; otherwise the last blocks could still be in its buffer when
    // refresh_keys reads the file.
    out.close();
    // One pass over the ring, saved only when the authority keys changed:
    // a transfer that finds them as they were rewrites nothing.
    const int refreshed = pgp::refresh_keys(user_ids, cache.name(), pgpkm().pubring);
    // A keyring error leaves by exception here, while other failures return false and reach the
    // user through pgp_km as code 1.
    if (refreshed == pgp::pgp_keyring_error) pgp_error(3);
    return refreshed == pgp::pgp_ok;
}

// Runs the preparation steps, updating `ready` as it goes so that a raise
// leaves the value reached so far.
void prepare(bool& ready, bool refresh) {
    ready = false;
    // With a name or ring path unset, `ready` stays false and pgp_km raises the error.
    if (pgpkm().PGPuser[0] == '\0' || pgpkm().pubring[0] == '\0' || pgpkm().pvtring[0] == '\0')
        return;
    char version[260];
    if (pgp::get_version(version, sizeof version) != pgp::pgp_ok) return;
    report(std::string("PGP API ") + version);
    if (!prepare_folder(pgpkm().pubring, "Identifying pubring folder : ")) return;
    if (!prepare_folder(pgpkm().pvtring, "Identifying pvtring folder : ")) return;
    // Without the agency's trust file no service can be proven: said before
    // a pass phrase is asked for or a key pair made that nothing would use.
    if (refresh && !platform::file_readable(platform::trusted_keys_file())) {
        report("Refreshing trusted public key(s)");
        report(trust_file_problem());
        return;
    }
    // count_keys raises when the ring cannot be opened, so a ring not yet made must skip it and go
    // on to key generation. One or more matching keys will do here.
    if (platform::file_readable(pgpkm().pubring)) ready = count_keys(pgpkm().PGPuser) != 0;
    // The new pair is looked up on the ring again and must be found exactly once, so a generation
    // that reported success but left no key does not pass.
    if (!ready) ready = generate_local_pair() && count_keys(pgpkm().PGPuser) == 1;
    if (ready && refresh) ready = refresh_trusted_keys();
}

} // namespace

std::string trust_file_problem() {
    const std::string path = platform::trusted_keys_file();
    // A path means that a file was found, so this text also serves when load_trusted_keys turns
    // down its contents. The places are listed only when the path is empty.
    if (!path.empty()) return "Cannot read trusted key file " + path;
    std::string places;
    for (const auto& place : platform::trusted_keys_places())
        places += (places.empty() ? "" : ", ") + place;
    return "Trusted key file not found (looked in " + places + ")";
}

bool load_trusted_keys(std::vector<trusted_key>& keys) {
    keys.clear();
    const std::string path = platform::trusted_keys_file();
    std::vector<pgp::key_info> found;
    if (!platform::file_readable(path) || pgp::read_keys(path.c_str(), found) != pgp::pgp_ok)
        return false;
    for (auto& k : found) {
        // One key without a block or a user id fails the whole file. `keys` may by then hold the
        // ones before it, so callers must go by the result.
        if (k.armored.empty() || k.user_id.empty()) return false;
        keys.push_back({std::move(k.armored), k.key_id, k.user_id, k.fingerprint, k.valid_now});
    }
    // A file that reads well but holds no key is a failure too.
    return !keys.empty();
}

// Never returns: it throws once the message box is done. Callers rely on this and go on without a
// check of their own, as the key_scan constructor does when it sets `open_`.
void pgp_error(int code) {
    const std::string text = std::string("Could not ") + error_text(code);
    message_box(ini().host_window, text.c_str(), "PGP Error", KESTRANE_MB_ICONERROR,
                KESTRANE_MB_OK);
    throw kstn_xcpt_PGP{};
}

key_scan::key_scan(const char* user_id) : user_id_(user_id != nullptr ? user_id : "") {
    // When this raises, the constructor has not finished and the destructor does not run, so a
    // ring that failed to open is not closed.
    if (pgp::open_public_keyring(pgpkm().pubring) != pgp::pgp_ok) pgp_error(2);
    open_ = true;
}

key_scan::~key_scan() {
    // Reached while another failure of this scan is being raised: that one stays.
    if (open_) pgp::close_public_keyring();
}

int key_scan::next(char* buffer, std::size_t size) {
    return pgp::get_next_public_key(buffer, size);
}

void key_scan::close() {
    // Cleared before the call because pgp_error throws, and the destructor would then close the
    // ring a second time.
    open_ = false;
    if (pgp::close_public_keyring() != pgp::pgp_ok) pgp_error(2);
}

int count_keys(const char* user_id) {
    key_scan scan(user_id);
    // As large as the user id field, so that a long user id is compared whole.
    char found[KESTRANE_TEXT_SIZE];
    int count = 0;
    for (;;) {
        const int r = scan.next(found, sizeof found);
        if (r == pgp::pgp_end_of_scan) break;
        // The exception passes through the destructor of `scan`, which closes the ring.
        if (r != pgp::pgp_ok) pgp_error(2);
        if (scan.user_id() == found) ++count;
    }
    // Closed by hand so that a failure to close is raised; the destructor would ignore it.
    scan.close();
    return count;
}

void remove_keys(const char* user_id) {
    // The count comes first, so the scan has closed the ring before a removal changes it. Two
    // matching keys mean two calls, and none leaves the ring alone.
    const int n = count_keys(user_id);
    for (int i = 0; i < n; ++i)
        if (pgp::remove_key(user_id, pgpkm().pubring) != pgp::pgp_ok) pgp_error(3);
}

pgp_km::pgp_km(bool refresh) {
    session_state& session = current_session();
    // Held through the whole preparation, so a second thread of the same session waits and then
    // finds the outcome instead of making another key pair.
    const std::lock_guard<std::mutex> hold(session.keyrings_guard);
    if (!session.keyrings_ready) {
        // Set before prepare runs, which writes its progress into this value. Later constructions
        // therefore skip the preparation, even after an exception, and `refresh` counts only for
        // the one that runs it.
        session.keyrings_ready.emplace(false);
        prepare(*session.keyrings_ready, refresh);
    }
    // A stored failure raises again at each construction while the session keeps it, without
    // another try.
    if (!*session.keyrings_ready) pgp_error(1);
}

} // namespace kestrane
