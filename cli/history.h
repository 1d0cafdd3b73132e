// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The journal's commands: the transfers recorded, a signed receipt, and the
// check of a saved receipt.
#pragma once

#include "transcript.h"

#include <string>

namespace kestrane::cli {

struct history_request {
    int limit = 0;
    std::string agency, state;
};

// Prints the journal's rows newest first: one line each, or with --json one
// object {"transfers": [...]} with every recorded field.
int show_history(const history_request& request, const output_mode& mode);

// Prints the signed receipt the journal holds for `receipt_id`.
int show_receipt(const std::string& receipt_id, const output_mode& mode);

// Checks a saved receipt against the service keys that signed receipts before.
int verify_receipt(const std::string& path, const output_mode& mode);

// The states a journal row can be in, for the --state option.
extern const char* const journal_states[5];

} // namespace kestrane::cli
