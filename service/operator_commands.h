// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// operator_commands - what an agency's operator runs against a service
// folder besides `init` and `serve`: the filer list, the agency list and the
// inbox. Each writes its answer to `out` and throws std::runtime_error with
// a reason fit for the operator when it cannot do what was asked. Changes
// take the list's lock, so that they are safe beside a running service and
// beside each other.
#pragma once

#include "service_config.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace kestrane::service {

// Adds a filer or changes its password; "Added filer ID" or "Replaced the
// password of filer ID". The hash is Argon2id, or with `iterations` other
// than 0 the older PBKDF2 form with that many rounds.
void add_filer_command(const service_paths& paths, const std::string& filer_id,
                       std::string password, unsigned iterations, std::ostream& out);

// Changes the password of a listed filer; an unknown id is an error.
void passwd_command(const service_paths& paths, const std::string& filer_id, std::string password,
                    unsigned iterations, std::ostream& out);

// The filer ids, one a line.
void filers_command(const service_paths& paths, std::ostream& out);

void remove_filer_command(const service_paths& paths, const std::string& filer_id,
                          std::ostream& out);

// Adds and removes agencies (both optional), then lists the agencies served.
// A running service greets with the new list after a reload (SIGHUP).
void agencies_command(const service_paths& paths, const std::optional<std::string>& add,
                      const std::optional<std::string>& remove, std::ostream& out);

// The filings in the inbox and the ones being received: receipt, time,
// filer, agency, bytes and state, as a table or as JSON.
void inbox_command(const service_paths& paths, bool json, std::ostream& out);

// Writes the stored filing with `receipt` to the file `target` (replaced
// whole once complete) or, for "-", to standard output.
void fetch_command(const service_paths& paths, const std::string& receipt,
                   const std::string& target);

} // namespace kestrane::service
