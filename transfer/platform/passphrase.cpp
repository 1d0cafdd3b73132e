// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "passphrase.h"

#include "kestrane.h"

#include <cstdlib>
#include <cstring>

namespace kestrane::platform {

namespace {
std::string host_given;
bool host_has_one = false;

void wipe(std::string& s) {
    if (!s.empty()) ::explicit_bzero(s.data(), s.size());
    s.clear();
    s.shrink_to_fit();
}
} // namespace

std::optional<std::string> passphrase() {
    if (host_has_one) return host_given;
    if (const char* env = std::getenv("KESTRANE_PASSPHRASE")) return std::string(env);
    return std::nullopt;
}

} // namespace kestrane::platform

extern "C" KESTRANE_API void kestrane_set_passphrase(const char* passphrase) noexcept {
    using namespace kestrane::platform;
    wipe(host_given);
    host_has_one = passphrase != nullptr;
    if (host_has_one) {
        try {
            host_given = passphrase;
        } catch (...) {
            host_has_one = false;
        }
    }
}
