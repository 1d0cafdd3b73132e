// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// lock_commands - the operator's view of the guessing throttle: the locks in
// force, and lifting them. They work on the store a running service uses,
// so an unlock takes effect at the service's next password check.
#pragma once

#include "service_config.h"

#include <iosfwd>
#include <string>

namespace kestrane::service {

// One lock a line: kind, filer (or -), address (or -), end time in UTC.
void locks_command(const service_paths& paths, std::ostream& out);

// Lifts the locks and clears the counts of `filer_id` and/or `address`
// (both empty: every one), says what it lifted and logs each lifted lock
// to the service's log.
void unlock_command(const service_paths& paths, const std::string& filer_id,
                    const std::string& address, std::ostream& out);

} // namespace kestrane::service
