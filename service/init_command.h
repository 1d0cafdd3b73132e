// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// init_command - sets up a service folder: the authority key, the service key
// certified by it, the trust file for clients, and the empty boxes.
#pragma once

#include "rnp_handles.h"
#include "service_config.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrane::service {

struct init_options {
    std::vector<std::string> agencies;
    std::string service_user = default_service_user;
    std::string authority_user = default_authority_user;
    std::string store; // a PostgreSQL connection URI, or empty for the folder
};

// Creates the folder (owner-only) when missing and fills it. Refuses a folder
// that already holds a service. Writes a short summary to `out`. Throws
// std::runtime_error with the reason; the settings file, written last, only
// exists once everything else is in place.
void run_init(const service_paths& paths, const init_options& options, std::ostream& out);

// Proves that the service key in `ffi` carries a valid certification by the
// authority, before anything is handed to clients. Throws pgp_failure.
void check_certification(rnp_ffi_t ffi, const std::string& service_fpr,
                         const std::string& authority_fpr);

} // namespace kestrane::service
