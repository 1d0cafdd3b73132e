// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What the command line needs from the terminal: whether a person is there,
// secrets read without echo, a yes/no question, and a line from a pipe.
#pragma once

#include <optional>
#include <string>

namespace kestrane::cli {

// True when standard input is a terminal, so a person can answer prompts.
bool interactive();

// True when standard error is a terminal (progress is drawn only there).
bool progress_terminal();

// True when standard output is a terminal.
bool output_terminal();

// Shows `prompt` on standard error and reads one line from the terminal on
// standard input with echo off; the echo comes back on every way out,
// including an interrupt. Empty when the input ended.
std::optional<std::string> read_secret(const char* prompt);

// Reads one line from standard input (for --password-stdin), without its
// line end. Empty when the input ended before any character.
std::optional<std::string> read_stdin_line();

// Asks `question` on the terminal and returns true for OK: an empty answer or
// one starting with 'o' or 'y'; 'c', 'n' or the end of input mean Cancel.
bool ask_ok(const std::string& question);

// Overwrites a secret's characters before the string lets them go.
void wipe(std::string& secret);

} // namespace kestrane::cli
