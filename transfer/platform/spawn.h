// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Running a helper program: an argument vector handed to posix_spawn, never
// to a command interpreter.
#pragma once

#include <string>
#include <vector>

namespace kestrane::platform {

// Runs `program` with `args` (argv[0] is the program path), standard input
// from /dev/null, standard output to `output_path` (truncated) and an
// environment of PATH, LANG and HOME alone (never a secret), and waits
// for it to end without a time limit. True when it was started and exited
// normally, whatever its exit status.
bool run_program(const std::string& program, const std::vector<std::string>& args,
                 const std::string& output_path);

} // namespace kestrane::platform
