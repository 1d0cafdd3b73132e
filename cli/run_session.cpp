// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "run_session.h"

#include <atomic>
#include <cstring>

namespace kestrane::cli {

namespace {
// Holds the run's one session in an atomic pointer that the signal path can read as well. It is
// made on first use, filled from the default records before work starts, and freed at the end.
std::atomic<kestrane_session*> made{nullptr};
} // namespace

kestrane_session* run_session() {
    if (kestrane_session* s = made.load()) return s;
    made.store(kestrane_session_new());
    return made.load();
}

kestrane_session* prepared_run_session() {
    kestrane_session* s = run_session();
    if (s == nullptr) return nullptr;
    *kestrane_session_ini(s) = INI;
    *kestrane_session_comstate(s) = COMstate;
    *kestrane_session_pgpkm(s) = PGPKM;
    *kestrane_session_limits(s) = LIMITS;
    kestrane_session_set_compression(s, kestrane_compression());
    ::explicit_bzero(INI.FilerPassword, sizeof INI.FilerPassword);
    return s;
}

void cancel_run() noexcept {
    kestrane_cancel();
    // Before a session is made, only the default one is cancelled.
    if (kestrane_session* s = made.load()) kestrane_session_cancel(s);
}

void end_run_session() noexcept {
    // The pointer is emptied before the free, so a later cancel_run() finds no session.
    kestrane_session_free(made.exchange(nullptr));
}

} // namespace kestrane::cli
