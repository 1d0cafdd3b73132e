// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "receipt.h"

#include "base/exceptions.h"
#include "connections/connection.h"
#include "journal/recorder.h"
#include "kestrane.h"
#include "line_splitter.h"
#include "pgp/cleartext.h"
#include "reporting.h"
#include "transfer_journal.h"
#include "trust/known_services.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

namespace kestrane {

namespace {

std::atomic<bool> receipt_required{false};

constexpr const char* first_marker = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr const char* last_marker = "-----END PGP SIGNATURE-----";

// The line after the verdict without the line's own "truncated" box.
struct quiet_line {
    connection& link;
    explicit quiet_line(connection& l) : link(l) { link.set_quiet(true); }
    ~quiet_line() { link.set_quiet(false); }
};

bool same_key(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

std::string short_digest(const std::string& hex) {
    return hex.size() > 16 ? hex.substr(0, 16) + "..." : hex;
}

} // namespace

receipt_text read_receipt(connection& link) {
    receipt_text got;
    quiet_line quiet(link);
    std::vector<char> line(line_limit);
    std::size_t read = 0; // empty lines before the receipt count too
    try {
        for (;;) {
            link.cin(line.data(), line_limit);
            const std::string text = line.data();
            read += text.size() + 2;
            if (read > receipt_limit) {
                // A service that never stops talking gets no more of the filer's time.
                got.text.clear();
                got.got =
                    got.got == receipt_text::kind::none ? got.got : receipt_text::kind::broken;
                return got;
            }
            if (got.text.empty()) {
                if (text.empty()) continue;
                if (text != first_marker) return got; // something else: no receipt
                got.got = receipt_text::kind::broken;
            }
            got.text += text;
            got.text += '\n';
            if (text == last_marker) {
                got.got = receipt_text::kind::complete;
                return got;
            }
        }
    } catch (const kstn_xcpt_cancelled&) {
        throw; // the user's word, not the service's
    } catch (const kstn_xcpt&) {
        // The line ended (or fell silent) here: what came so far is the answer.
    }
    return got;
}

receipt_fields parse_receipt_fields(const std::string& signed_text) {
    receipt_fields f;
    const std::pair<const char*, std::string*> keys[] = {
        {"Receipt", &f.receipt},  {"Agency", &f.agency},
        {"FilerID", &f.filer_id}, {"Received", &f.received},
        {"Bytes", &f.bytes},      {"SHA-256", &f.sha256},
        {"MD5", &f.md5}};
    for_each_line(signed_text, [&](std::string_view line) {
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        for (const auto& [name, field] : keys)
            if (key == name && field->empty()) *field = line.substr(colon + 2);
    });
    return f;
}

int check_receipt(connection& link, const std::vector<std::string>& service_keys,
                  const std::string& sha256, std::uint64_t bytes) {
    const receipt_text got = read_receipt(link);
    if (got.got == receipt_text::kind::none) {
        bool before = false;
        for (const std::string& key : service_keys)
            before = before || journal_has_receipts_from(key);
        if (before)
            report_message("The service sent no signed receipt (expected a signed receipt from "
                           "this service)",
                           step_level);
        else
            report_message("The service sent no signed receipt",
                           receipt_required ? step_level : detail_level);
        if (!receipt_required) return 1;
        report_message("A signed receipt is required", step_level);
        return 0;
    }
    pgp::cleartext_result checked;
    const bool verified =
        got.got == receipt_text::kind::complete &&
        pgp::verify_cleartext(got.text, PGPKM.pubring, checked) == 0 &&
        std::any_of(service_keys.begin(), service_keys.end(),
                    [&](const std::string& key) { return same_key(key, checked.signer_primary); });
    const receipt_fields fields = parse_receipt_fields(checked.text);
    if (!verified) {
        const std::string key = service_keys.empty() ? std::string("?") : service_keys.front();
        report_message(("The receipt does not verify against the service key " + key).c_str(),
                       step_level);
        journal_receipt(fields.receipt, got.text, false);
        return 0;
    }
    if (!same_key(fields.sha256, sha256) || fields.bytes != std::to_string(bytes)) {
        report_message(("The signed receipt does not match the filing sent (SHA-256 " +
                        short_digest(fields.sha256) + ", Bytes " + fields.bytes + "; sent " +
                        short_digest(sha256) + ", " + std::to_string(bytes) + ")")
                           .c_str(),
                       step_level);
        journal_receipt(fields.receipt, got.text, false);
        return 0;
    }
    report_message(
        ("Receipt signed by " + checked.signer_user_id + " " + checked.signer_primary).c_str(),
        detail_level);
    journal_service(checked.signer_user_id, checked.signer_primary);
    journal_receipt(fields.receipt, got.text, true);
    return 1;
}

void set_require_receipt(bool require) noexcept {
    receipt_required = require;
}

int verify_saved_receipt(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report_message((std::string("Cannot open ") + path).c_str(), step_level);
        return 0;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > receipt_limit) {
        report_message("This is not a signed receipt: it is too long", step_level);
        return 0;
    }
    // The keys of the services this filer met: pinned, or known from their receipts.
    std::vector<std::string> known;
    {
        std::string notice;
        auto db = journal::recorder::open_for_reading(journal_folder(), notice);
        if (!notice.empty()) report_message(notice.c_str(), step_level);
        if (db) known = db->receipt_fingerprints();
        if (const auto pins = trust::known_services::load(trust::known_services_path()))
            for (const trust::pin& p : pins->pins()) known.push_back(p.fingerprint);
    }
    pgp::cleartext_result checked;
    if (pgp::verify_cleartext(text, PGPKM.pubring, checked) != 0 ||
        std::none_of(known.begin(), known.end(), [&](const std::string& key) {
            return same_key(key, checked.signer_primary);
        })) {
        report_message("The receipt does not verify against a known service key", step_level);
        return 0;
    }
    const receipt_fields fields = parse_receipt_fields(checked.text);
    report_message(("Receipt " + fields.receipt + " for " + fields.agency + ", " + fields.bytes +
                    " bytes, SHA-256 " + fields.sha256)
                       .c_str(),
                   step_level);
    report_message(
        ("Receipt signed by " + checked.signer_user_id + " " + checked.signer_primary).c_str(),
        detail_level);
    return 1;
}

} // namespace kestrane
