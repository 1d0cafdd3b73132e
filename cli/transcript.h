// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The library's hooks for the command line: messages become the transcript
// on standard output, counts the progress line on a terminal, message boxes
// clear lines on standard error, and the prompt a question on the terminal.
#pragma once

#include "transfer_record.h"

#include <string>

namespace kestrane::cli {

struct output_mode {
    bool quiet = false; // no transcript, no progress
    bool json = false;  // no transcript; one JSON object at the end
};

// Installs the hooks in INI and the message-box handler; the record they fill
// lives until the process ends.
// `progress_total` is the size the progress counts run up to, 0 when unknown.
void install_hooks(const output_mode& mode, long progress_total = 0);

// The record filled since install_hooks or the last forget_record.
const transfer_record& record();
void forget_record();

// Writes a line of the program's own to the transcript (standard output),
// unless the mode is quiet or JSON.
void transcript_line(const std::string& line);

// Writes "kestrane: " and `text` on standard error, clearing the progress line first.
void complain(const std::string& text);

} // namespace kestrane::cli
