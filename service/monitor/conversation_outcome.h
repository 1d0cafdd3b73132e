// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// conversation_outcome - what the log's result text of a conversation comes
// to for counting: the result, and for a refusal one reason out of a fixed
// list, so that the numbers a refusal names (a size, say) never make a new
// series.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrane::monitor {

enum class request_kind { upload, download, unknown };

struct conversation_outcome {
    request_kind request = request_kind::unknown;
    // accepted, duplicate, sent, refused, failed or dropped
    std::string result;
    // For a refusal: one of `refusal_reasons`; empty otherwise.
    std::string reason;
    // The text after "refused: ", "failed: " or "dropped: ", as the operator
    // reads it.
    std::string detail;
    bool store_error = false; // the store could not take the filing or read the file
};

// `request` as the log has it ("upload", "download", "-"); `result` the
// log's result text ("accepted R...", "refused: why", ...).
conversation_outcome classify(std::string_view request, std::string_view result);

// Every reason a refusal is counted under, the catch-all "other" last.
const std::vector<std::string>& refusal_reasons();

const char* request_label(request_kind kind);

} // namespace kestrane::monitor
