// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "verdict.h"

#include "tokens.h"

#include <array>
#include <vector>

namespace kestrane {

namespace {

// Plain ASCII ranges, independent of the locale; bytes of 0x80 and above separate words.
bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Punctuation separates too: "NOT-ACCEPTED: 12" gives "NOT", "ACCEPTED" and "12". The views point
// into `line`, which must outlive them.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && !is_word_byte(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && is_word_byte(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Only `word` is folded to capitals, so `upper` must already be in them.
bool same_letters(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i] >= 'a' && word[i] <= 'z' ? static_cast<char>(word[i] - 32) : word[i];
        if (c != upper[i]) return false;
    }
    return true;
}

constexpr std::array<std::string_view, 7> refusal_words = {"REFUSED", "REJECTED", "DENIED", "ERROR",
                                                           "FAILED",  "FAILURE",  "INVALID"};

} // namespace

verdict_reading read_verdict(std::string_view line, std::string_view success_word) {
    verdict_reading reading;
    const auto words = words_of(line);
    bool success = false;
    // Success is only noted and the scan goes on, because a refusal anywhere wins: "ACCEPTED 17
    // ERROR" is refused.
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (const auto refusal : refusal_words)
            if (same_letters(words[i], refusal)) {
                reading.kind = verdict_kind::refused;
                return reading;
            }
        if (same_letters(words[i], success_word) && i > 0 &&
            (same_letters(words[i - 1], "NOT") || same_letters(words[i - 1], "NO"))) {
            reading.kind = verdict_kind::refused;
            return reading;
        }
        // Refusals match in either case, success only as spelled: a lone "accepted" leaves the
        // kind at its default.
        if (words[i] == success_word) success = true;
    }
    if (!success) return reading;
    reading.kind = verdict_kind::accepted;
    const auto tokens = leading_tokens(line, 2);
    // Tokens split at spaces only: "ACCEPTED 17" gives the id "17", while "ACCEPTED: 17" is
    // accepted without one, its first token being "ACCEPTED:".
    if (tokens.size() == 2 && tokens[0] == success_word) reading.receipt_id = tokens[1];
    return reading;
}

} // namespace kestrane
