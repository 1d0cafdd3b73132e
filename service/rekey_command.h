// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// rekey_command - replaces the service key with a new one certified by the
// authority, whose secret key the operator brings for the occasion (it is
// kept offline, not in the service folder). Clients that trust the authority
// take the new key at their next conversation; the old secret key is kept
// for a week so that requests encrypted to it still open.
#pragma once

#include "service_config.h"

#include <filesystem>
#include <iosfwd>

namespace kestrane::service {

// Throws std::runtime_error with the reason; the service folder keeps its
// old key unless every step succeeded.
void run_rekey(const service_paths& paths, const std::filesystem::path& authority_key,
               std::ostream& out);

// Certifies the current service key again, with the notation that announces
// what the service does beyond the base protocol, and keeps only that
// certification by the authority in DIR/service-key.asc (a relay could
// otherwise strip the new one and leave the old). For folders made before
// services announced their features.
void run_announce(const service_paths& paths, const std::filesystem::path& authority_key,
                  std::ostream& out);

} // namespace kestrane::service
