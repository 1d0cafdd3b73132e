// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "conversation_outcome.h"

namespace kestrane::monitor {

namespace {

struct reason_rule {
    std::string_view starts; // how the refusal's text begins
    const char* reason;
};

// The service's own refusal texts, by their fixed beginnings (doc/protocol.md
// lists them; the log words two of them shorter than the answer line does).
constexpr reason_rule reason_rules[] = {
    {"unknown filer or wrong password", "password"},
    {"too many attempts", "throttled"},
    {"agency not served here", "agency"},
    {"request larger than", "request_too_large"},
    {"filing larger than", "filing_too_large"},
    {"the request expands", "expansion"},
    {"the request is not ASCII-armoured", "not_armoured"},
    {"the request cannot be decrypted", "undecryptable"},
    {"the request is not encrypted", "not_encrypted"},
    {"the request has no integrity protection", "no_integrity"},
    {"the request uses a cipher with 64-bit blocks", "weak_cipher"},
    {"replayed request", "replayed"},
    {"malformed request header", "bad_header"},
    {"request header", "bad_header"},
    {"unsupported file request", "bad_header"},
    {"download request lacks", "bad_header"},
    {"malformed RequestID", "bad_header"},
    {"the request's body lacks its closing empty line", "bad_body"},
    {"key block too long", "bad_body"},
    {"no such file", "no_such_file"},
    {"unreadable key block", "key_block"},
    {"the key block cannot be read", "key_block"},
    {"no usable key", "key_block"},
    {"the request carries no usable key", "key_block"},
    {"the filing cannot be stored", "store"},
    {"the file cannot be read now", "store"},
    {"service key unavailable", "store"},
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

const char* reason_of(std::string_view text) {
    for (const auto& rule : reason_rules)
        if (starts_with(text, rule.starts)) return rule.reason;
    return "other";
}

} // namespace

const std::vector<std::string>& refusal_reasons() {
    static const std::vector<std::string> reasons{
        "password",    "throttled",    "agency",        "request_too_large", "filing_too_large",
        "expansion",   "not_armoured", "undecryptable", "not_encrypted",     "no_integrity",
        "weak_cipher", "replayed",     "bad_header",    "bad_body",          "no_such_file",
        "key_block",   "store",        "other"};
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
        out.reason = reason_of(out.detail);
    } else if (starts_with(result, "dropped: ")) {
        out.result = "dropped";
        out.detail = after("dropped: ");
    } else {
        out.result = "failed";
        out.detail = starts_with(result, "failed: ") ? after("failed: ") : std::string(result);
    }
    // Refused or failed, the store's own words say it was the store.
    out.store_error = (out.result == "refused" || out.result == "failed") &&
                      std::string_view(reason_of(out.detail)) == "store";
    return out;
}

} // namespace kestrane::monitor
