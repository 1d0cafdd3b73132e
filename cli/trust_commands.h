// The trust commands: the agency's certification authority keys that this
// account trusts.
#pragma once

#include "transcript.h"

#include <string>

namespace kestrane::cli {

// Installs FILE as the user's trust file and prints each key's user id and
// fingerprint for comparison with what the agency published. 0 when
// installed, 1 when refused (the reason on standard error).
int run_trust_import(const std::string& file, const output_mode& mode);

} // namespace kestrane::cli
