// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Installing the agency's trust file as the user's own, after checking that
// it holds what a trust file must: certification authority keys and nothing else.
#pragma once

#include "pgp/toolkit.h"

#include <string>
#include <vector>

namespace kestrane {

struct trust_import_result {
    bool installed = false;
    std::string text;                // the installed file's path, or why nothing was installed
    std::vector<pgp::key_info> keys; // the keys installed, in file order
};

// Checks `file`: at most 1 MiB of ASCII armour holding public keys only
// (no secret key block), one key at least, each able to certify and valid now
// (not revoked, not expired). Then replaces the user's trust file
// (platform::user_trusted_keys_path()) with an exact copy in one step,
// creating its folder. The keyrings are not touched.
trust_import_result import_trust_file(const std::string& file);

} // namespace kestrane
