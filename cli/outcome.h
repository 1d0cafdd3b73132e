// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What the command line says about a transfer that did not succeed: one line
// that names the thing and what to do, read from the transcript's record,
// and whether another try could help.
#pragma once

#include "transfer_record.h"

#include <cstdint>
#include <string>

namespace kestrane::cli {

struct transfer_context {
    bool is_upload = true;
    int32_t method = 0;    // INI.Comm_Method of the run
    std::string file;      // the filing, or the remote name of a download
    int connect_limit = 0; // seconds, as the run had them
    int idle_limit = 0;
};

// The error line (without "kestrane: ") for a result other than done.
std::string failure_line(const transfer_record& record, int16_t result,
                         const transfer_context& context);

// True when the try failed before its request went out, for a reason that
// may pass: refused, host not found, unreachable, busy, no carrier, no
// answer, or a time limit while opening the conversation.
bool worth_retrying(const transfer_record& record, int16_t result);

} // namespace kestrane::cli
