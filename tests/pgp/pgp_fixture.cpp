// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "pgp_fixture.h"

#include "pgp/key_manager.h"
#include "pgp/toolkit.h"
#include "process.h"
#include "rnp_handles.h"

#include <cstring>

namespace kestrane::test {

namespace fs = std::filesystem;

fs::path data_file(const std::string& name) {
    return fs::path(KESTRANE_TEST_DATA) / name;
}

// The order of the file is kept, and callers rely on it by taking the first entry as the key they
// mean.
std::vector<std::string> fingerprints_in(const fs::path& file) {
    std::vector<pgp::key_info> keys;
    pgp::read_keys(file.c_str(), keys);
    std::vector<std::string> out;
    for (const auto& k : keys) out.push_back(k.fingerprint);
    return out;
}

void pgp_test::SetUp() {
    library_test::SetUp();
    fs::create_directories(rings());
    copy_text(PGPKM.pubring, (rings() / "pubring.pgp").c_str());
    copy_text(PGPKM.pvtring, (rings() / "secring.pgp").c_str());
    fs::copy_file(data_file("authority.asc"), sb().root() / "trusted-keys.asc");
    sb().setenv("KESTRANE_TRUSTED_KEYS", (sb().root() / "trusted-keys.asc").c_str());
    sb().setenv("KESTRANE_PASSPHRASE", test_passphrase);
    kestrane_set_passphrase(nullptr);
    prepare_keyrings_again();
}

void pgp_test::TearDown() {
    prepare_keyrings_again();
    set_listing_program("");
    kestrane_set_passphrase(nullptr);
    library_test::TearDown();
}

fs::path pgp_test::make_message(const std::string& text, const fs::path& recipient_file,
                                const fs::path& signer_secret, const std::string& name,
                                const message_options& options) {
    using namespace pgp;
    const fs::path out_path = sb().root() / name;
    rnp_ffi_t raw = nullptr;
    EXPECT_EQ(rnp_ffi_create(&raw, "GPG", "GPG"), RNP_SUCCESS);
    // Declared before the other owners and so destroyed last: the key handles and the operation
    // belong to this RNP context and have to be released first.
    ffi_ptr ffi(raw);
    const auto import = [&](const fs::path& file, uint32_t flags) {
        rnp_input_t in = nullptr;
        EXPECT_EQ(rnp_input_from_path(&in, file.c_str()), RNP_SUCCESS);
        input_ptr owned(in);
        EXPECT_EQ(rnp_import_keys(ffi.get(), in, flags, nullptr), RNP_SUCCESS);
    };
    import(recipient_file, RNP_LOAD_SAVE_PUBLIC_KEYS);
    if (!signer_secret.empty())
        import(signer_secret, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS);

    rnp_input_t in = nullptr;
    // The last argument tells RNP not to copy the text. The caller's string has to stay unchanged
    // until the operation has run, which the reference parameter allows.
    rnp_input_from_memory(&in, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
    input_ptr input(in);
    rnp_output_t out = nullptr;
    EXPECT_EQ(rnp_output_to_path(&out, out_path.c_str()), RNP_SUCCESS);
    output_ptr output(out);
    rnp_op_encrypt_t op_raw = nullptr;
    EXPECT_EQ(rnp_op_encrypt_create(&op_raw, ffi.get(), in, out), RNP_SUCCESS);
    encrypt_ptr op(op_raw);
    rnp_key_handle_t recipient = nullptr;
    rnp_locate_key(ffi.get(), "fingerprint", fingerprints_in(recipient_file).at(0).c_str(),
                   &recipient);
    key_ptr recipient_key(recipient);
    EXPECT_EQ(rnp_op_encrypt_add_recipient(op.get(), recipient), RNP_SUCCESS);
    // Declared outside the block so that the signer's handle lives until the operation has been
    // executed.
    key_ptr signer_key;
    if (!signer_secret.empty()) {
        rnp_key_handle_t signer = nullptr;
        rnp_locate_key(ffi.get(), "fingerprint", fingerprints_in(signer_secret).at(0).c_str(),
                       &signer);
        signer_key.reset(signer);
        EXPECT_EQ(rnp_op_encrypt_add_signature(op.get(), signer, nullptr), RNP_SUCCESS);
    }
    rnp_op_encrypt_set_armor(op.get(), true);
    if (!options.literal_name.empty())
        rnp_op_encrypt_set_file_name(op.get(), options.literal_name.c_str());
    if (options.signed_at != 0) rnp_op_encrypt_set_creation_time(op.get(), options.signed_at);
    if (options.compressed) rnp_op_encrypt_set_compression(op.get(), "ZLIB", 9);
    EXPECT_EQ(rnp_op_encrypt_execute(op.get()), RNP_SUCCESS);
    // The operation is released before the output is finished; finishing closes the file, so the
    // caller can read the message at the returned path.
    op.reset();
    rnp_output_finish(out);
    return out_path;
}

std::optional<std::string>
pgp_test::gpg_decrypt(const fs::path& message, const fs::path& secret_file, std::string* packets) {
    const fs::path home = sb().root() / "gnupg";
    fs::create_directories(home);
    // GnuPG warns about a home folder that others can enter, so access is cut down to the owner.
    fs::permissions(home, fs::perms::owner_all);
    const fs::path plain = sb().root() / "gpg-plain";
    const std::string homedir = "--homedir=" + home.string();
    const auto imported = run_process(
        {"/usr/bin/gpg", homedir, "--batch", "--quiet", "--import", secret_file.string()});
    // With --yes a second call in the same test may overwrite the plain text of the first.
    const auto decrypted = run_process({"/usr/bin/gpg", homedir, "--batch", "--quiet", "--yes",
                                        "--output", plain.string(), "--decrypt", message.string()});
    if (packets != nullptr)
        *packets =
            run_process({"/usr/bin/gpg", homedir, "--batch", "--list-packets", message.string()})
                .out;
    // GnuPG starts an agent for this home that would outlive the test. It is stopped before the
    // results are looked at, so a failed decryption leaves none behind either.
    run_process({"/usr/bin/gpgconf", homedir, "--kill", "all"});
    if (imported.status != 0 || decrypted.status != 0) return std::nullopt;
    return read_file(plain);
}

fs::path pgp_test::local_public_key() {
    pgp_km km(false);
    const fs::path path = sb().root() / "local.asc";
    // This extract_key reports success with 1, whereas pgp::extract_key in the toolkit reports it
    // with 0.
    EXPECT_EQ(km.extract_key(PGPKM.PGPuser, path.c_str()), 1);
    return path;
}

} // namespace kestrane::test
