// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The verdict grammar of doc/protocol.md (section 9), for uploads and
// downloads, with the lines its table gives and the near misses around them.
#include "engine/verdict.h"

#include <gtest/gtest.h>

namespace {

using namespace kestrane;

// A line is accepted only if the success word stands in it as a whole word in the same case, and
// no refusal word appears before or after it. Refusal words count in either case: "denied" and
// "Error:" both refuse.
TEST(verdict_test, lines_read_by_the_grammar) {
    // The near misses differ by little: "UNACCEPTED", "OKAY" and "TOKEN" contain the success word
    // only as part of a longer one, and "accepted" has the wrong case, so none is understood.
    // "filing not accepted" is refused all the same, because of its "not". A semicolon separates
    // words, so "ACCEPTED;FAILED" is a refusal.
    const struct {
        const char* line;
        const char* success_word;
        verdict_kind kind;
        const char* receipt_id;
    } rows[] = {
        {"ACCEPTED 20261218T185810Z-c9e2798d-0", "ACCEPTED", verdict_kind::accepted,
         "20261218T185810Z-c9e2798d-0"},
        {"Filing ACCEPTED receipt 4711", "ACCEPTED", verdict_kind::accepted, ""},
        {"ACCEPTED", "ACCEPTED", verdict_kind::accepted, ""},
        {"REFUSED: unknown filer or wrong password", "ACCEPTED", verdict_kind::refused, ""},
        {"REFUSED: filing NOT ACCEPTED, fix line 3", "ACCEPTED", verdict_kind::refused, ""},
        {"filing not accepted", "ACCEPTED", verdict_kind::refused, ""},
        {"NO ACCEPTED filings today", "ACCEPTED", verdict_kind::refused, ""},
        {"REJECTED (ACCEPTED list full)", "ACCEPTED", verdict_kind::refused, ""},
        {"Error: ACCEPTED queue down", "ACCEPTED", verdict_kind::refused, ""},
        {"ACCEPTED but INVALID", "ACCEPTED", verdict_kind::refused, ""},
        {"ACCEPTED;FAILED", "ACCEPTED", verdict_kind::refused, ""},
        {"denied", "ACCEPTED", verdict_kind::refused, ""},
        {"accepted", "ACCEPTED", verdict_kind::not_understood, ""},
        {"UNACCEPTED", "ACCEPTED", verdict_kind::not_understood, ""},
        {"%$#@ garbage", "ACCEPTED", verdict_kind::not_understood, ""},
        {"", "ACCEPTED", verdict_kind::not_understood, ""},
        {"OK", "OK", verdict_kind::accepted, ""},
        {"Request OK, sending", "OK", verdict_kind::accepted, ""},
        {"NOT OK", "OK", verdict_kind::refused, ""},
        {"REFUSED: no such file", "OK", verdict_kind::refused, ""},
        {"OKAY", "OK", verdict_kind::not_understood, ""},
        {"ok", "OK", verdict_kind::not_understood, ""},
        {"TOKEN", "OK", verdict_kind::not_understood, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        const verdict_reading reading = read_verdict(r.line, r.success_word);
        EXPECT_EQ(reading.kind, r.kind);
        // Checked for every row: only the first line yields an id. "receipt 4711" after the
        // success word is not taken for one, and refused or unreadable lines leave it empty.
        EXPECT_EQ(reading.receipt_id, r.receipt_id);
    }
}

} // namespace
