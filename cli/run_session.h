// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// run_session - the one session of a run of the command line. The options
// are applied to the records as the settings file filled them (the default
// session, whose records are written back at the end as before); before a
// transfer or a journal query they are copied into this run's own session,
// which the library then works with: its hooks, pass phrase and cancel
// request are the run's alone.
#pragma once

#include <kestrane.h>

namespace kestrane::cli {

// The run's session, made on the first call (before any signal handler may
// cancel it); null only when out of memory, and then the library's default
// session serves.
kestrane_session* run_session();

// Copies the records and the Compression setting into the run's session and
// wipes the records' copy of the filer's password; returns the session.
kestrane_session* prepared_run_session();

// Asks the run's transfer to stop. Async-signal-safe.
void cancel_run() noexcept;

// Frees the run's session (wiping its secrets); at the end of the run.
void end_run_session() noexcept;

} // namespace kestrane::cli
