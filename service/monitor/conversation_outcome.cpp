// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "conversation_outcome.h"

namespace kestrane::monitor {

namespace {

struct reason_rule {
    std::string_view starts; // how the refusal's text begins
    const char* reason;
};

// The service's own refusal texts, by their fixed beginnings.
constexpr reason_rule reason_rules[] = {
    {"unknown filer or wrong password", "password"},
    {"too many attempts", "throttled"},
    {"agency not served here", "agency"},
    {"request larger than", "request_too_large"},
    {"filing larger than", "filing_too_large"},
    {"the request expands", "expansion"},
    {"the request cannot be decrypted", "undecryptable"},
    {"the request is not encrypted", "not_encrypted"},
    {"replayed request", "replayed"},
    {"malformed request header", "bad_header"},
    {"request header", "bad_header"},
    {"unsupported file request", "bad_header"},
    {"download request lacks", "bad_header"},
    {"key block too long", "bad_header"},
    {"no such file", "no_such_file"},
    {"unreadable key block", "key_block"},
    {"no usable key", "key_block"},
    {"the filing cannot be stored", "store"},
    {"service key unavailable", "store"},
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

const std::vector<std::string>& refusal_reasons() {
    static const std::vector<std::string> reasons{"password",
                                                  "throttled",
                                                  "agency",
                                                  "request_too_large",
                                                  "filing_too_large",
                                                  "expansion",
                                                  "undecryptable",
                                                  "not_encrypted",
                                                  "replayed",
                                                  "bad_header",
                                                  "no_such_file",
                                                  "key_block",
                                                  "store",
                                                  "other"};
    return reasons;
}

const char* request_label(request_kind kind) {
    switch (kind) {
    case request_kind::upload:
        return "upload";
    case request_kind::download:
        return "download";
    default:
        return "unknown";
    }
}

conversation_outcome classify(std::string_view request, std::string_view result) {
    conversation_outcome out;
    out.request = request == "upload"     ? request_kind::upload
                  : request == "download" ? request_kind::download
                                          : request_kind::unknown;
    const auto after = [&result](std::string_view prefix) {
        return std::string(result.substr(prefix.size()));
    };
    if (starts_with(result, "accepted duplicate")) {
        out.result = "duplicate";
    } else if (starts_with(result, "accepted")) {
        out.result = "accepted";
    } else if (starts_with(result, "sent")) {
        out.result = "sent";
    } else if (starts_with(result, "refused: ")) {
        out.result = "refused";
        out.detail = after("refused: ");
        out.reason = "other";
        for (const auto& rule : reason_rules)
            if (starts_with(out.detail, rule.starts)) {
                out.reason = rule.reason;
                break;
            }
    } else if (starts_with(result, "dropped: ")) {
        out.result = "dropped";
        out.detail = after("dropped: ");
    } else {
        out.result = "failed";
        out.detail = starts_with(result, "failed: ") ? after("failed: ") : std::string(result);
    }
    out.store_error =
        out.reason == "store" ||
        (out.result == "failed" && (starts_with(out.detail, "the filing cannot be stored") ||
                                    starts_with(out.detail, "service key unavailable")));
    return out;
}

} // namespace kestrane::monitor
