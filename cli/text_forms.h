// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Texts the command line shows: JSON for --json, single lines for message boxes.
#pragma once

#include <string>

namespace kestrane::cli {

// `text` as a JSON string literal, quotes included. The library's texts are
// 8-bit: valid UTF-8 passes through, every other byte is read as Latin-1.
std::string json_string(const std::string& text);

// A message box's text on one line: its line breaks become ": ", trailing ones go.
std::string one_line(const std::string& text);

// `text` safe to show on a terminal: control characters other than the tab,
// which a service could use to move the cursor or retitle the window, become '?'.
std::string printable(const std::string& text);

} // namespace kestrane::cli
