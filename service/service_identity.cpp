// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "service_identity.h"

#include "durable_file.h"
#include "service_keys.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <sys/stat.h>

namespace kestrane::service {

// True for the current key and for the retired ones that load_identity() kept.
bool service_identity::is_own(const std::string& fpr) const {
    return fpr == fingerprint || std::find(retired_fingerprints.begin(), retired_fingerprints.end(),
                                           fpr) != retired_fingerprints.end();
}

service_identity load_identity(const service_paths& paths, const std::string& service_user) {
    service_identity id;
    id.public_key = read_small_file(paths.service_public_key());
    id.secret_key = read_small_file(paths.service_secret_key());
    // This context serves only to find the fingerprint, so the public text is enough; the secret
    // keys are handed on as text. `key` is declared after `ffi` and so is released before it.
    ffi_ptr ffi = new_context();
    import_keys(ffi.get(), id.public_key, false);
    key_ptr key = find_primary_by_user(ffi.get(), service_user);
    if (!key)
        throw std::runtime_error(paths.service_public_key().string() + " holds no key for " +
                                 service_user);
    id.fingerprint = fingerprint_of(key.get());

    // "<unix time replaced>-<fingerprint>.asc"
    const long long oldest =
        static_cast<long long>(std::time(nullptr)) -
        std::chrono::duration_cast<std::chrono::seconds>(retired_key_life).count();
    std::error_code ec;
    // If the folder of retired keys does not exist, the error code turns this into an empty loop.
    for (const auto& entry : std::filesystem::directory_iterator(paths.retired_keys(), ec)) {
        const std::string name = entry.path().filename().string();
        const auto dash = name.find('-');
        if (entry.path().extension() != ".asc" || dash == std::string::npos) continue;
        // atoll stops at the dash. With the time at 1700000000, `oldest` is 1699395200, so
        // "1699000000-AB12.asc" is removed and "1699999999-AB12.asc" is kept. A name that starts
        // with no number reads as 0 and is removed too.
        if (std::atoll(name.c_str()) < oldest) {
            std::filesystem::remove(entry.path(), ec);
            continue;
        }
        // Both lists grow together, so a secret key and its fingerprint share one index. The
        // fingerprint is taken from the file name, not from the key.
        id.retired_secret_keys.push_back(read_small_file(entry.path()));
        id.retired_fingerprints.push_back(entry.path().stem().string().substr(dash + 1));
    }
    return id;
}

// Must run before a new secret key is written, since it copies whatever key file is there now.
// `fingerprint` has to be that key's: it is not checked, and load_identity() later relies on the
// name.
void retire_current_key(const service_paths& paths, const std::string& fingerprint) {
    std::error_code ec;
    std::filesystem::create_directories(paths.retired_keys(), ec);
    ::chmod(paths.retired_keys().c_str(), 0700);
    const std::string name =
        std::to_string(static_cast<long long>(std::time(nullptr))) + "-" + fingerprint + ".asc";
    write_file_durably(paths.retired_keys() / name, read_small_file(paths.service_secret_key()),
                       0600);
}

} // namespace kestrane::service
