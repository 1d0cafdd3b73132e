// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "trust_import.h"

#include "base/temp_file.h"
#include "kestrane.h"
#include "platform/files.h"
#include "platform/places.h"
#include "platform/program_path.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kestrane {

namespace {

constexpr std::size_t largest_trust_file = 1 << 20;

// Reads at most largest_trust_file + 1 bytes, so that a larger file shows as one.
bool read_capped(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(largest_trust_file + 1);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (in.bad()) return false;
    out.resize(static_cast<std::size_t>(in.gcount()));
    return true;
}

// Why `text` is no trust file, or nothing when its form is right.
std::string form_problem(const std::string& text) {
    if (text.size() > largest_trust_file) return "larger than 1 MiB";
    if (text.find('\0') != std::string::npos) return "not ASCII-armoured text";
    if (text.find("-----BEGIN PGP PRIVATE KEY BLOCK-----") != std::string::npos)
        return "it holds a secret key; the agency publishes only public keys";
    if (text.find("-----BEGIN PGP PUBLIC KEY BLOCK-----") == std::string::npos)
        return "no ASCII-armoured public key block";
    return {};
}

std::string key_problem(const pgp::key_info& key) {
    const std::string who = key.user_id.empty() ? key.fingerprint : key.user_id;
    if (key.user_id.empty()) return "the key " + key.fingerprint + " has no user id";
    if (!key.valid_now) return who + " is revoked, has expired or is damaged";
    if (!key.can_certify) return who + " cannot certify keys, so it is no certification authority";
    return {};
}

trust_import_result refused(const std::string& file, const std::string& why) {
    trust_import_result r;
    r.text = file + ": " + why;
    return r;
}

} // namespace

trust_import_result import_trust_file(const std::string& file) {
    std::string text;
    if (!read_capped(file, text)) return refused(file, std::strerror(errno));
    if (const auto why = form_problem(text); !why.empty()) return refused(file, why);

    // The keys are read from a private copy, so that what was checked is
    // what gets installed even if the file changes meanwhile.
    temp_file copy("zev");
    if (!copy.valid() || !platform::write_file_atomically(copy.name(), text.data(), text.size()))
        return refused(file, std::string("cannot make a scratch copy: ") + std::strerror(errno));
    std::vector<pgp::key_info> keys;
    if (pgp::read_keys(copy.name(), keys) != pgp::pgp_ok)
        return refused(file, "no public key could be read from it");
    for (const auto& key : keys)
        if (const auto why = key_problem(key); !why.empty()) return refused(file, why);

    const std::string target = platform::user_trusted_keys_path();
    if (target.empty()) return refused(file, "no home folder to install it in");
    const std::string folder = platform::folder_of(target);
    if (!platform::create_folders(folder) ||
        !platform::write_file_atomically(target, text.data(), text.size()))
        return refused(file, "cannot write " + target + ": " + std::strerror(errno));
    trust_import_result r;
    r.installed = true;
    r.text = target;
    r.keys = std::move(keys);
    return r;
}

} // namespace kestrane
