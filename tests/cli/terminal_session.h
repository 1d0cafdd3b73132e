// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Runs a program on a real pseudo-terminal, as a person at a terminal would:
// standard input, output and error are the terminal, and replies are typed
// when the screen shows what they answer.
#pragma once

#include <string>
#include <vector>

namespace kestrane::test {

struct reply {
    std::string when_shown; // typed once this text appears after the previous reply's
    std::string typed;
};

struct terminal_result {
    int status = -1;    // exit status, 128 + signal, or -1 when it had to be killed
    std::string screen; // everything the program wrote, echo included
};

// Bounded in time: a program still running after 20 seconds is killed.
terminal_result run_on_terminal(const std::vector<std::string>& argv,
                                const std::vector<std::string>& extra_env,
                                const std::vector<reply>& replies);

} // namespace kestrane::test
