// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_identity - the keys a running service uses: its certified key
// (sent in every greeting, signing downloads, opening requests) and the keys
// it replaced within the last week, which still open requests encrypted to
// them by clients that fetched the old key before a re-key.
#pragma once

#include "service_config.h"

#include <chrono>
#include <string>
#include <vector>

namespace kestrane::service {

inline constexpr std::chrono::hours retired_key_life{24 * 7};

struct service_identity {
    std::string public_key;  // armoured, with the authority's certification
    std::string secret_key;  // armoured
    std::string fingerprint; // of the service key
    std::vector<std::string> retired_secret_keys;
    std::vector<std::string> retired_fingerprints;

    bool is_own(const std::string& fingerprint) const;
};

// Reads the service key of DIR and the retired keys younger than a week;
// removes older ones. Throws std::runtime_error naming what is missing.
service_identity load_identity(const service_paths& paths, const std::string& service_user);

// Keeps the current secret key of DIR among the retired ones, named by the
// time it was replaced.
void retire_current_key(const service_paths& paths, const std::string& fingerprint);

} // namespace kestrane::service
