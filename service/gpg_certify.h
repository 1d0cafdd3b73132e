// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// gpg_certify - the one step RNP cannot take: the authority's certification
// of the service key. GnuPG does it in a private, temporary home folder
// that is removed afterwards; the user's own GnuPG home is never touched.
#pragma once

#include <filesystem>
#include <string>

namespace kestrane::service {

// Certifies the user id of the public key `service_public` (armoured) with
// the authority's secret key `authority_secret` (armoured, unprotected) and
// returns the armoured public key with the certification. The temporary home
// is made under `work_dir` (elsewhere when that path is too long for the
// agent's sockets) and removed on every way out. Throws
// std::runtime_error with GnuPG's own words when a step fails.
std::string certify_with_gpg(const std::filesystem::path& work_dir,
                             const std::string& authority_secret,
                             const std::string& authority_fingerprint,
                             const std::string& service_public,
                             const std::string& service_fingerprint);

} // namespace kestrane::service
