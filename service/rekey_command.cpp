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

namespace kestrane::service {

namespace {

// The fingerprint of the authority in the trust file clients hold, which
// the given secret key must be.
std::string trusted_authority(const service_paths& paths, rnp_ffi_t with_secret) {
    ffi_ptr trusted = new_context();
    import_keys(trusted.get(), read_small_file(paths.trusted_keys()), false);
    rnp_identifier_iterator_t raw = nullptr;
    rnp_identifier_iterator_create(trusted.get(), &raw, "fingerprint");
    iterator_ptr it(raw);
    const char* fpr = nullptr;
    while (rnp_identifier_iterator_next(it.get(), &fpr) == RNP_SUCCESS && fpr != nullptr) {
        rnp_key_handle_t key_raw = nullptr;
        if (rnp_locate_key(with_secret, "fingerprint", fpr, &key_raw) != RNP_SUCCESS) continue;
        key_ptr key(key_raw);
        bool secret = false;
        if (key && rnp_key_have_secret(key.get(), &secret) == RNP_SUCCESS && secret) return fpr;
    }
    throw std::runtime_error("the authority key given is not the secret key of the authority in " +
                             paths.trusted_keys().string());
}

} // namespace

void run_rekey(const service_paths& paths, const std::filesystem::path& authority_key,
               std::ostream& out) {
    const service_config config = load_config(paths);
    const service_identity old = load_identity(paths, config.service_user);
    const std::string authority_secret = read_small_file(authority_key);
    ffi_ptr ffi = new_context();
    try {
        import_keys(ffi.get(), authority_secret, true);
    } catch (const pgp_failure&) {
        throw std::runtime_error(authority_key.string() + " holds no key");
    }
    const std::string ca_fpr = trusted_authority(paths, ffi.get());

    const std::string service_fpr = generate_key(ffi.get(), config.service_user, true);
    const std::string certified =
        certify_with_gpg(paths.dir, authority_secret, ca_fpr,
                         export_key(ffi.get(), service_fpr, false), service_fpr);
    import_keys(ffi.get(), certified, false);
    check_certification(ffi.get(), service_fpr, ca_fpr);

    retire_current_key(paths, old.fingerprint);
    write_file_durably(paths.service_secret_key(), export_key(ffi.get(), service_fpr, true), 0600);
    write_file_durably(paths.service_public_key(), export_key(ffi.get(), service_fpr, false), 0644);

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
