// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The command line's checks of the words it knows: numbers checked against
// ranges said in words, choices named with the nearest one, files, and a
// service host checked before anything is stored. Unknown words are answered
// by command_words.
#pragma once

#include "command_words.h"

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::cli {

using kestrane::nearest;
using kestrane::unknown_word;

// A whole number from `low` to `high` (`high` < 0: no upper end), in `unit`s;
// the refusal says the range in words.
CLI::Validator whole_number(long low, long high, const std::string& unit);

// One of `values`; the refusal lists them and names the nearest ("tpc is not
// one of tcp, dialup, a, b (did you mean tcp?)").
CLI::Validator one_of(const std::vector<std::string>& values);

// A file that exists and is no folder; the refusal names the path.
CLI::Validator existing_file();

// What is wrong with a service HOST[:PORT], or nothing when it is well formed:
// a host name, an IPv4 address or a bracketed IPv6 address, and a port from 1
// to 65535.
std::optional<std::string> host_problem(const std::string& text);
CLI::Validator service_host();

} // namespace kestrane::cli
