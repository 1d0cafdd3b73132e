// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The trust commands: the agency's certification authority keys that this
// account trusts, and the services met before, as the library pins them in
// known-services.
#pragma once

#include "transcript.h"

#include <string>

namespace kestrane::cli {

// Installs FILE as the user's trust file and prints each key's user id and
// fingerprint for comparison with what the agency published. 0 when
// installed, 1 when refused (the reason on standard error).
int run_trust_import(const std::string& file, const output_mode& mode);

// Prints every pinned service (host, agency, service user id, key
// fingerprint, first and last seen); 0, or 1 when the file cannot be read.
int list_trust(const output_mode& mode);

// Removes the pins of `host`; 0 when it removed one, 1 when there was none
// or the file could not be written.
int forget_trust(const std::string& host, const output_mode& mode);

} // namespace kestrane::cli
