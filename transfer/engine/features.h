// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What a service adds to the base protocol: announced in the authority's
// certification of its key, or learned from its earlier signed receipts.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace kestrane {

struct service_features {
    bool receipts = false;          // a signed receipt follows "ACCEPTED"
    bool request_id = false;        // the receipt repeats the request's RequestID
    bool download_receipts = false; // a signed download receipt follows "OK"

    // From the notation's value: words separated by spaces, unknown ones ignored.
    static service_features from_words(std::string_view words) {
        service_features f;
        std::size_t at = 0;
        while (at < words.size()) {
            const std::size_t end = std::min(words.find(' ', at), words.size());
            const std::string_view word = words.substr(at, end - at);
            if (word == "receipts") f.receipts = true;
            if (word == "request-id") f.request_id = true;
            if (word == "download-receipts") f.download_receipts = true;
            at = end + 1;
        }
        return f;
    }

    // The words of the features known, as the notation writes them.
    std::string words() const {
        std::string text;
        for (const auto& [on, word] :
             {std::pair{receipts, "receipts"}, std::pair{request_id, "request-id"},
              std::pair{download_receipts, "download-receipts"}})
            if (on) text += (text.empty() ? "" : " ") + std::string(word);
        return text;
    }
};

} // namespace kestrane
