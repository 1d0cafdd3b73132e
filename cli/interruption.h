// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Ctrl-C and SIGTERM while a transfer runs: the first one asks the library
// to cancel (so that the line is closed, the scratch files removed and the
// settings written back), a second one ends the program at once.
#pragma once

namespace kestrane::cli {

class stop_on_signals {
  public:
    stop_on_signals();  // installs the handlers
    ~stop_on_signals(); // restores the ones before
    stop_on_signals(const stop_on_signals&) = delete;
    stop_on_signals& operator=(const stop_on_signals&) = delete;

    // The signal that asked to stop, 0 when none came.
    static int received();

    // Sleeps `seconds`; false, early, when a signal came.
    static bool pause(int seconds);
};

} // namespace kestrane::cli
