// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "passphrase.h"

#include <cstdlib>
#include <cstring>

namespace kestrane::platform {

namespace {
// Holds one pass phrase for the whole process; the flag beside it tells an empty phrase from none.
std::string host_given;
bool host_has_one = false;

void wipe(std::string& s) {
    // Must precede clear(), which sets the size to zero; explicit_bzero is not optimised away.
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
    s.shrink_to_fit();
}
} // namespace

void set_passphrase(const char* given) noexcept {
    wipe(host_given);
    host_has_one = given != nullptr;
    if (host_has_one) {
        try {
            host_given = given;
        } catch (...) {
            // Without memory for the copy, passphrase() falls back to the environment.
            host_has_one = false;
        }
    }
}

std::optional<std::string> passphrase() {
    if (host_has_one) return host_given;
    if (const char* env = std::getenv("KESTRANE_PASSPHRASE")) return std::string(env);
    return std::nullopt;
}

} // namespace kestrane::platform
