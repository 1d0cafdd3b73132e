// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The service's verdict line read by the protocol's grammar: an acceptance
// ("ACCEPTED", "OK" for a download) only where no word of the line refuses.
#pragma once

#include <string>
#include <string_view>

namespace kestrane {

enum class verdict_kind {
    accepted,
    refused,
    not_understood, // neither: after a whole request the service may have it
};

struct verdict_reading {
    verdict_kind kind = verdict_kind::not_understood;
    // The receipt id of the reference form "ACCEPTED <receipt id>", else empty.
    std::string receipt_id;
};

// `success_word` is "ACCEPTED" for an upload's verdict and "OK" for a
// download's answer. The words of a line are its runs of ASCII letters and
// digits. A refusal word (REFUSED, REJECTED, DENIED, ERROR, FAILED, FAILURE,
// INVALID in any letter case), or NOT or NO right before the success word,
// refuses; otherwise the success word in capitals accepts.
verdict_reading read_verdict(std::string_view line, std::string_view success_word);

} // namespace kestrane
