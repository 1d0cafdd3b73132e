// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "service_key.h"

#include "base/reporting.h"
#include "base/session.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "platform/files.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace kestrane::trust {

namespace {

std::optional<std::string> read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

void refuse(const std::string& why) {
    report_message(why.c_str(), detail_level);
}

} // namespace

offered_key::offered_key() : scratch_("zev") {
    if (!scratch_.valid()) return;
    // Only this run reads the copy: a crash may lose it, so it is not flushed.
    const auto ring = read_all(pgpkm().pubring);
    ready_ = ring && platform::write_scratch_file(scratch_.name(), ring->data(), ring->size());
}

bool offered_key::stage(const std::string& user_id, const char* key_file) {
    if (user_id == pgpkm().PGPuser) {
        refuse("Server key refused: " + user_id + " is the local user id");
        return false;
    }
    if (!pgp_km(false).replace_key_on(scratch_.name(), user_id.c_str(), key_file)) {
        refuse("Server key refused: the block holds no key that may stand for " + user_id);
        return false;
    }
    return true;
}

bool offered_key::prove(const std::string& user_id) {
    fingerprint_.clear();
    features_.clear();
    if (pgp_km(false).verify_key_on(scratch_.name(), user_id.c_str(), &fingerprint_, &features_) &&
        !fingerprint_.empty())
        return true;
    refuse("Server key not proven: no valid certification by a trusted authority, or the key "
           "is revoked or expired");
    return false;
}

bool offered_key::install() {
    const auto staged = read_all(scratch_.name());
    if (!staged) return false;
    if (read_all(pgpkm().pubring) == staged) return true;
    if (platform::write_file_atomically(pgpkm().pubring, staged->data(), staged->size()))
        return true;
    show_system_error("");
    return false;
}

} // namespace kestrane::trust
