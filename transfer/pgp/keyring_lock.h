// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Turns at the keyrings: transfers that change the rings take turns, those
// of other sessions in this process and those of other processes (of one
// user, on one keyring folder), so that no ring is rewritten from a copy
// another run has just changed.
#pragma once

namespace kestrane {

// While any keyring_turn of a thread lives, that thread holds the process's
// keyring mutex and the exclusive lock on "keyrings.lock" in the keyring
// folder (made with its parents when missing); nested turns of the thread
// share them. When another thread or process holds them, the constructor
// reports "Waiting for another Kestrane run to finish with the
// keyrings" at level 2, once, and waits for it; a cancelled transfer raises
// kstn_xcpt_cancelled from the wait. Where no lock file can be made (a
// folder that cannot be written) the turn goes on without one, and the ring
// operations report what fails.
class keyring_turn {
  public:
    keyring_turn();
    ~keyring_turn();
    keyring_turn(const keyring_turn&) = delete;
    keyring_turn& operator=(const keyring_turn&) = delete;
};

} // namespace kestrane
