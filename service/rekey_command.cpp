// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "rekey_command.h"

#include "durable_file.h"
#include "gpg_certify.h"
#include "init_command.h"
#include "service_identity.h"
#include "service_keys.h"
#include "utc_time.h"

#include <ctime>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace kestrane::service {

namespace {

// The fingerprint of the authority in the trust file clients hold, which
// the given secret key must be.
std::string trusted_authority(const service_paths& paths, rnp_ffi_t with_secret) {
    // The trust file gets a context of its own, so that the loop below walks only its keys and not
    // those that came with the secret.
    ffi_ptr trusted = new_context();
    import_keys(trusted.get(), read_small_file(paths.trusted_keys()), false);
    rnp_identifier_iterator_t raw = nullptr;
    rnp_identifier_iterator_create(trusted.get(), &raw, "fingerprint");
    iterator_ptr it(raw);
    const char* fpr = nullptr;
    while (rnp_identifier_iterator_next(it.get(), &fpr) == RNP_SUCCESS && fpr != nullptr) {
        rnp_key_handle_t key_raw = nullptr;
        // A trusted key that the other ring lacks is no error; the next one may match.
        if (rnp_locate_key(with_secret, "fingerprint", fpr, &key_raw) != RNP_SUCCESS) continue;
        key_ptr key(key_raw);
        bool secret = false;
        // Holding the public half is not enough. The first match wins, and the return copies the
        // text into a string before the iterator that owns it is released.
        if (key && rnp_key_have_secret(key.get(), &secret) == RNP_SUCCESS && secret) return fpr;
    }
    throw std::runtime_error("the authority key given is not the secret key of the authority in " +
                             paths.trusted_keys().string());
}

// The authority's secret key, imported into `ffi`, and its fingerprint.
std::string load_authority(const service_paths& paths, rnp_ffi_t ffi,
                           const std::filesystem::path& authority_key, std::string& secret) {
    // Handed back to the caller as well as imported, because certify_with_gpg takes the key as
    // bytes and not from the ring.
    secret = read_small_file(authority_key);
    try {
        import_keys(ffi, secret, true);
    } catch (const pgp_failure&) {
        throw std::runtime_error(authority_key.string() + " holds no key");
    }
    return trusted_authority(paths, ffi);
}

// Removes every certification by `authority` on the user ids of `key` but
// the newest, so that the block carries only what the authority says now.
void keep_newest_certification(rnp_key_handle_t key, const std::string& authority) {
    size_t uids = 0;
    rnp_key_get_uid_count(key, &uids);
    for (size_t u = 0; u < uids; ++u) {
        rnp_uid_handle_t uid_raw = nullptr;
        if (rnp_key_get_uid_handle_at(key, u, &uid_raw) != RNP_SUCCESS) continue;
        uid_ptr uid(uid_raw);
        // Handles are gathered first and removed after the scan, since a removal during it would
        // shift the indexes still to be read.
        std::vector<signature_ptr> by_authority;
        size_t count = 0;
        rnp_uid_get_signature_count(uid.get(), &count);
        for (size_t i = 0; i < count; ++i) {
            rnp_signature_handle_t sig_raw = nullptr;
            if (rnp_uid_get_signature_at(uid.get(), i, &sig_raw) != RNP_SUCCESS) continue;
            signature_ptr sig(sig_raw);
            char* fpr = nullptr;
            if (rnp_signature_get_key_fprint(sig.get(), &fpr) != RNP_SUCCESS || fpr == nullptr)
                continue;
            // The key's own signatures on its user id have another issuer and so are kept.
            const bool ours = take_string(fpr) == authority;
            char* type = nullptr;
            rnp_signature_get_type(sig.get(), &type);
            const std::string kind = take_string(type);
            // The opening parenthesis is part of the match: it takes the certification types
            // whatever their level, but not a type that merely begins with the word.
            if (ours && kind.rfind("certification (", 0) == 0)
                by_authority.push_back(std::move(sig));
        }
        if (by_authority.size() < 2) continue;
        std::size_t newest = 0;
        uint32_t newest_time = 0;
        for (std::size_t i = 0; i < by_authority.size(); ++i) {
            uint32_t created = 0;
            rnp_signature_get_creation(by_authority[i].get(), &created);
            // On equal times the later one in the list wins: for 100, 300, 300 the third is kept
            // and the first two are removed.
            if (created >= newest_time) {
                newest_time = created;
                newest = i;
            }
        }
        for (std::size_t i = 0; i < by_authority.size(); ++i)
            if (i != newest) rnp_signature_remove(key, by_authority[i].get());
    }
}

} // namespace

// Certifies the unchanged service key anew and replaces only its public file. The fingerprint and
// the secret file stay as they are, so no key is retired here.
void run_announce(const service_paths& paths, const std::filesystem::path& authority_key,
                  std::ostream& out) {
    const service_config config = load_config(paths);
    const service_identity current = load_identity(paths, config.service_user);
    ffi_ptr ffi = new_context();
    std::string authority_secret;
    const std::string ca_fpr = load_authority(paths, ffi.get(), authority_key, authority_secret);
    const std::string certified = certify_with_gpg(paths.dir, authority_secret, ca_fpr,
                                                   current.public_key, current.fingerprint);
    // Joins the new certification to the key in the ring, from which both the check and the export
    // below read.
    import_keys(ffi.get(), certified, false);
    // Comes before the write, so that a block failing the check throws while the old public key
    // file is still in place.
    check_certification(ffi.get(), current.fingerprint, ca_fpr);
    {
        rnp_key_handle_t raw = nullptr;
        rnp_locate_key(ffi.get(), "fingerprint", current.fingerprint.c_str(), &raw);
        key_ptr key(raw);
        if (!key) throw std::runtime_error("the service key is missing after certification");
        // Must run before the export, which would otherwise carry the older certifications along
        // with the new one.
        keep_newest_certification(key.get(), ca_fpr);
    }
    write_file_durably(paths.service_public_key(),
                       export_key(ffi.get(), current.fingerprint, false), 0644);
    out << "Service key " << config.service_user << " (" << current.fingerprint
        << ") now announces: " << announced_features << ".\n"
        << "A running service sends it on SIGHUP (systemctl reload).\n";
}

// Makes a new key, has it certified, and only then touches the current one: a failure up to the
// check leaves the service's key files as they were.
void run_rekey(const service_paths& paths, const std::filesystem::path& authority_key,
               std::ostream& out) {
    const service_config config = load_config(paths);
    const service_identity old = load_identity(paths, config.service_user);
    ffi_ptr ffi = new_context();
    std::string authority_secret;
    const std::string ca_fpr = load_authority(paths, ffi.get(), authority_key, authority_secret);

    // The new secret stays in this ring until it is written below; only the public half goes out
    // to be certified.
    const std::string service_fpr = generate_key(ffi.get(), config.service_user, true);
    const std::string certified =
        certify_with_gpg(paths.dir, authority_secret, ca_fpr,
                         export_key(ffi.get(), service_fpr, false), service_fpr);
    // The ring already holds the secret half, so after this import both exports below come from
    // the certified key.
    import_keys(ffi.get(), certified, false);
    check_certification(ffi.get(), service_fpr, ca_fpr);

    // Has to precede the next write, which replaces the secret key file: the old key must be set
    // aside first if it is to go on opening requests.
    retire_current_key(paths, old.fingerprint);
    // The secret is readable by its owner alone; the public half below may be read by everyone.
    write_file_durably(paths.service_secret_key(), export_key(ffi.get(), service_fpr, true), 0600);
    write_file_durably(paths.service_public_key(), export_key(ffi.get(), service_fpr, false), 0644);

    // Counted from now, after the retirement, and used only for the message. The text stops at
    // minutes, so an end at 14:05:59 is shown as 14:05.
    const std::time_t until =
        std::time(nullptr) +
        std::chrono::duration_cast<std::chrono::seconds>(retired_key_life).count();
    const std::string when = utc_text(until, "%Y-%m-%d %H:%M UTC");
    out << "New service key " << config.service_user << " (" << service_fpr << "), certified by "
        << ca_fpr << ".\n"
        << "The previous key (" << old.fingerprint << ") still opens requests until " << when
        << ".\n"
        << "A running service takes the new key on SIGHUP (systemctl reload).\n";
}

} // namespace kestrane::service
