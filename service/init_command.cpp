// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "init_command.h"

#include "durable_file.h"
#include "gpg_certify.h"
#include "postgres_store.h"
#include "service_keys.h"

#include <ostream>
#include <stdexcept>
#include <sys/stat.h>

namespace kestrane::service {

namespace {

// The mode is set by a separate chmod because the umask narrows what create_directories gives, and
// because a folder that exists already is no error there and must get the mode too. Parents made
// on the way keep the default mode.
void make_folder(const std::filesystem::path& path, mode_t mode) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) throw std::runtime_error(path.string() + ": " + ec.message());
    if (::chmod(path.c_str(), mode) != 0)
        throw std::runtime_error(path.string() + ": cannot set its permissions");
}

} // namespace

// Takes the authority's key id and walks the signatures on the service key's first user id until
// one by the authority also verifies. Returning is the success; running out of signatures throws.
void check_certification(rnp_ffi_t ffi, const std::string& service_fpr,
                         const std::string& authority_fpr) {
    rnp_key_handle_t raw = nullptr;
    rnp_locate_key(ffi, "fingerprint", service_fpr.c_str(), &raw);
    key_ptr key(raw);
    rnp_key_handle_t ca_raw = nullptr;
    rnp_locate_key(ffi, "fingerprint", authority_fpr.c_str(), &ca_raw);
    key_ptr ca(ca_raw);
    // A lookup that finds nothing leaves its handle null, so this one test covers both keys and
    // the results of the calls are not needed.
    if (!key || !ca) throw pgp_failure("keys vanished after the certification");
    char* ca_id = nullptr;
    rnp_key_get_keyid(ca.get(), &ca_id);
    const std::string authority_id = take_string(ca_id);

    rnp_uid_handle_t uid_raw = nullptr;
    if (rnp_key_get_uid_handle_at(key.get(), 0, &uid_raw) != RNP_SUCCESS)
        throw pgp_failure("the service key has no user id");
    uid_ptr uid(uid_raw);
    size_t count = 0;
    rnp_uid_get_signature_count(uid.get(), &count);
    // The list also holds signatures by other keys, such as the service key's own, so one that
    // cannot be read is passed over instead of ending the search.
    for (size_t i = 0; i < count; ++i) {
        rnp_signature_handle_t sig_raw = nullptr;
        if (rnp_uid_get_signature_at(uid.get(), i, &sig_raw) != RNP_SUCCESS) continue;
        signature_ptr sig(sig_raw);
        char* id = nullptr;
        rnp_signature_get_keyid(sig.get(), &id);
        // The key id is compared first, so only the authority's signatures are verified. Zero is
        // RNP's success code: a signature that is expired or does not verify gives another value,
        // and the search goes on.
        if (take_string(id) == authority_id && rnp_signature_is_valid(sig.get(), 0) == 0) return;
    }
    throw pgp_failure("the service key carries no valid certification by the authority");
}

void run_init(const service_paths& paths, const init_options& options, std::ostream& out) {
    if (options.agencies.empty()) throw std::runtime_error("name at least one --agency");
    // A comma is refused even inside a single word: "IRS1" passes, "IRS1,ST2" does not and has to
    // be given as two options.
    for (const auto& id : options.agencies)
        if (!is_token(id) || id.find(',') != std::string::npos)
            throw std::runtime_error("agency id \"" + id +
                                     "\" must be one word without blanks or commas");
    if (!is_token(options.service_user))
        throw std::runtime_error("the service user id must be one word without blanks: clients "
                                 "take it from the greeting line");
    if (options.authority_user.empty()) throw std::runtime_error("the authority needs a user id");
    if (!options.store.empty())
        if (auto problem = pg::uri_problem(options.store)) throw std::runtime_error(*problem);
    // The settings file alone marks a finished service, so a folder left by a run that failed
    // earlier can be set up again.
    std::error_code ec;
    if (std::filesystem::exists(paths.settings(), ec))
        throw std::runtime_error(paths.dir.string() + " already holds a service");

    // The outer folder comes first and is closed to other users, so the wider mode of the outbox
    // does not let them in by itself.
    make_folder(paths.dir, 0700);
    make_folder(paths.private_dir(), 0700);
    make_folder(paths.inbox(), 0700);
    make_folder(paths.staging(), 0700);
    make_folder(paths.outbox(), 0755);

    // Both keys live in this context until the certification is proven; the folder's key files are
    // written only after that.
    ffi_ptr ffi = new_context();
    const std::string ca_fpr = generate_key(ffi.get(), options.authority_user, false);
    const std::string service_fpr = generate_key(ffi.get(), options.service_user, true);
    const std::string ca_secret = export_key(ffi.get(), ca_fpr, true);
    const std::string certified = certify_with_gpg(
        paths.dir, ca_secret, ca_fpr, export_key(ffi.get(), service_fpr, false), service_fpr);
    // The import adds the certification to the service key already in the context, so the check
    // and the exports below work on the certified key.
    import_keys(ffi.get(), certified, false);
    check_certification(ffi.get(), service_fpr, ca_fpr);

    write_file_durably(paths.authority_secret_key(), ca_secret, 0600);
    write_file_durably(paths.service_secret_key(), export_key(ffi.get(), service_fpr, true), 0600);
    write_file_durably(paths.service_public_key(), export_key(ffi.get(), service_fpr, false), 0644);
    write_file_durably(paths.trusted_keys(), export_key(ffi.get(), ca_fpr, false), 0644);
    // A list of filers already in the folder is kept, not emptied.
    if (!std::filesystem::exists(paths.filers(), ec)) write_file_durably(paths.filers(), "", 0600);
    // The schema before the settings: a folder whose store is not ready is
    // no service yet.
    if (!options.store.empty()) migrate_postgres(options.store, options.agencies);
    service_config config;
    config.service_user = options.service_user;
    config.agencies = options.agencies;
    config.store = options.store;
    if (!save_config(paths, config))
        throw std::runtime_error(paths.settings().string() + ": cannot be written");

    out << "Service folder " << paths.dir.string() << " is ready.\n"
        << "  authority:   " << options.authority_user << " (" << ca_fpr << ")\n"
        << "  service key: " << options.service_user << " (" << service_fpr << ")\n"
        << "  trust file for clients: " << paths.trusted_keys().string() << "\n"
        << "  store: " << (options.store.empty() ? "this folder" : options.store) << "\n"
        << "  the authority's secret key is in " << paths.authority_secret_key().string()
        << "; the service never uses it, keep it offline.\n";
}

} // namespace kestrane::service
