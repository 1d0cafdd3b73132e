// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// gpg_certify - the one step RNP cannot take: the authority's certification
// of the service key. GnuPG does it in a private, temporary home folder
// that is removed afterwards; the user's own GnuPG home is never touched.
#pragma once

#include <filesystem>
#include <string>

namespace kestrane::service {

// What this service adds to the base protocol, announced to clients by a
// notation on the authority's certification of the service key: a relay
// can neither strip it nor add it without breaking the certification.
inline constexpr const char* features_notation = "features@kestrane.invalid";
inline constexpr const char* announced_features = "receipts request-id download-receipts";

// Certifies the user id of the public key `service_public` (armoured) with
// the authority's secret key `authority_secret` (armoured, unprotected),
// with the notation that announces `announced_features`, and returns the
// armoured public key with the certification (beside any it had before). The temporary home
// is made under `work_dir` (elsewhere when that path is too long for the
// agent's sockets) and removed on every way out. Throws
// std::runtime_error with GnuPG's own words when a step fails.
std::string certify_with_gpg(const std::filesystem::path& work_dir,
                             const std::string& authority_secret,
                             const std::string& authority_fingerprint,
                             const std::string& service_public,
                             const std::string& service_fingerprint);

} // namespace kestrane::service
