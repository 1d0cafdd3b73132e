// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The programs' answers to words their command lines do not know: an unknown
// option or command named with the nearest one known, a word past the
// arguments a command takes, an option whose value is missing.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrane {

// The first word of argv that no command of `app` knows, as the line to
// print ("unknown option --hots (did you mean --host?)", "unknown command lst
// (trust commands: import, list, forget)"), a word past the arguments a command
// takes, or an option whose value is missing at the end; empty when every word
// is known.
std::string unknown_word(const CLI::App& app, int argc, const char* const* argv);

// The known word nearest to `word`, when it is near enough to be the one meant.
std::optional<std::string> nearest(const std::string& word, const std::vector<std::string>& known);

// "a, b, c".
std::string joined(const std::vector<std::string>& words);

} // namespace kestrane
