// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "receipt.h"

#include "base/exceptions.h"
#include "base/session.h"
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

// Reads the signed text that may follow a verdict, checks it and reports the outcome.
// read_receipt() collects the lines from first marker to last, the cleartext verification then
// yields the signed text and its signer, and parse_receipt_fields() splits that text into named
// values. check_receipt() goes on to compare the values with the filing sent and writes to the
// journal, while read_signed_receipt() returns them to its caller with the text. Keys of accepted
// receipts are copied to a ring of their own, which verify_saved_receipt() also searches.
constexpr const char* first_marker = "-----BEGIN PGP SIGNED MESSAGE-----";
constexpr const char* last_marker = "-----END PGP SIGNATURE-----";

// The line after the verdict without the line's own "truncated" box.
struct quiet_line {
    connection& link;
    explicit quiet_line(connection& l) : link(l) { link.set_quiet(true); }
    ~quiet_line() { link.set_quiet(false); }
};

// Compares hex without regard to case, so "ab12" equals "AB12". The sizes are compared first
// because std::equal reads as many characters from `b` as `a` has, and the casts keep negative
// char values away from std::toupper.
bool same_key(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// A 64-digit SHA-256 becomes its first 16 digits and "..."; 16 digits or fewer stay whole.
std::string short_digest(const std::string& hex) {
    return hex.size() > 16 ? hex.substr(0, 16) + "..." : hex;
}

// The keys that signed good receipts, kept beside the journal: the public
// ring holds one key per service user id, and a later service with the same
// user id takes its place there, but its receipts must still verify.
std::string receipt_signers_path() {
    return journal_folder() + "receipt-signers.gpg";
}

void remember_receipt_signer(const std::string& fingerprint) {
    pgp::keep_public_key(fingerprint, pgpkm().pubring, receipt_signers_path().c_str());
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
            // Two more per line stand for its line break, so empty lines use up the limit as well:
            // 32768 of them come to exactly 65536 and pass, the next one ends the reading.
            read += text.size() + 2;
            if (read > receipt_limit) {
                // A service that never stops talking gets no more of the filer's time.
                got.text.clear();
                got.got =
                    got.got == receipt_text::kind::none ? got.got : receipt_text::kind::broken;
                return got;
            }
            // Empty text means that the first marker has not been seen: empty lines are skipped
            // until then, but kept inside a receipt.
            if (got.text.empty()) {
                if (text.empty()) continue;
                if (text != first_marker) return got; // something else: no receipt
                // Set before the rest is read, so a connection that ends early leaves the receipt
                // broken; only the last marker makes it complete.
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

// Keeps the first non-empty value of each key and ignores keys outside the table. An absent key
// leaves its field empty, which receipt_mismatch() then sees as a difference from a value it
// expects.
receipt_fields parse_receipt_fields(const std::string& signed_text) {
    receipt_fields f;
    const std::pair<const char*, std::string*> keys[] = {
        {"Receipt", &f.receipt},   {"Agency", &f.agency},        {"FilerID", &f.filer_id},
        {"Received", &f.received}, {"Bytes", &f.bytes},          {"SHA-256", &f.sha256},
        {"MD5", &f.md5},           {"RequestID", &f.request_id}, {"Download", &f.download}};
    for_each_line(signed_text, [&](std::string_view line) {
        // The first ": " splits the line, so a value may hold another one: "Agency: A: B" gives
        // "A: B". A line such as "Bytes:120" has no space after the colon and is skipped.
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        for (const auto& [name, field] : keys)
            if (key == name && field->empty()) *field = line.substr(colon + 2);
    });
    return f;
}

void report_not_confirmed(const std::string& why) {
    report_message(("The filing is not confirmed: " + why).c_str(), step_level);
    report_message("Send it again: the service answers a filing it already has with its first "
                   "receipt",
                   detail_level);
}

namespace {

// What in `fields` differs from what this request expects; empty when nothing.
std::string receipt_mismatch(const receipt_fields& fields, const receipt_expectation& e) {
    // The first difference found is the one reported, so the order sets which message the user
    // sees. An empty expected identifier switches its check off.
    if (!e.request_id.empty() && fields.request_id != e.request_id)
        return "The receipt is for another request (RequestID " + short_digest(fields.request_id) +
               ")";
    if (!e.receipt_id.empty() && fields.receipt != e.receipt_id)
        return "The receipt names " + fields.receipt + ", the verdict " + e.receipt_id;
    if (fields.agency != e.agency || fields.filer_id != e.filer_id)
        return "The receipt is for filer " + fields.filer_id + " at " + fields.agency;
    // The byte count is compared as text, so "0120" does not match 120, and an absent Bytes line
    // does not match even a filing of 0 bytes.
    if (!same_key(fields.sha256, e.sha256) || fields.bytes != std::to_string(e.bytes))
        return "The signed receipt does not match the filing sent (SHA-256 " +
               short_digest(fields.sha256) + ", Bytes " + fields.bytes + "; sent " +
               short_digest(e.sha256) + ", " + std::to_string(e.bytes) + ")";
    return {};
}

} // namespace

int check_receipt(connection& link, const receipt_expectation& expected,
                  bool expected_from_service) {
    const receipt_text got = read_receipt(link);
    if (got.got == receipt_text::kind::none) {
        if (expected_from_service) {
            report_message("The service sent no signed receipt (expected a signed receipt from "
                           "this service)",
                           step_level);
            report_not_confirmed("no signed receipt");
            return 0;
        }
        report_message("The service sent no signed receipt",
                       current_session().require_receipt.load() ? step_level : detail_level);
        if (!current_session().require_receipt.load()) return 1;
        report_message("A signed receipt is required", step_level);
        return 0;
    }
    pgp::cleartext_result checked;
    // The order matters: an incomplete text never reaches the verification, and the signer is
    // compared only after a good signature. The ring may hold other keys, so a valid signature by
    // one of them must still fail here.
    const bool verified = got.got == receipt_text::kind::complete &&
                          pgp::verify_cleartext(got.text, pgpkm().pubring, checked) == 0 &&
                          same_key(expected.fingerprint, checked.signer_primary);
    // Parsed before the outcome is acted on, because a failed receipt is journalled too, under the
    // name found in its text and with false as its mark.
    const receipt_fields fields = parse_receipt_fields(checked.text);
    if (!verified) {
        report_message(
            ("The receipt does not verify against the service key " + expected.fingerprint).c_str(),
            step_level);
        journal_receipt(fields.receipt, got.text, false);
        report_not_confirmed("the receipt does not verify");
        return 0;
    }
    if (const std::string why = receipt_mismatch(fields, expected); !why.empty()) {
        report_message(why.c_str(), step_level);
        journal_receipt(fields.receipt, got.text, false);
        report_not_confirmed("the receipt is not this filing's");
        return 0;
    }
    report_message(
        ("Receipt signed by " + checked.signer_user_id + " " + checked.signer_primary).c_str(),
        detail_level);
    // From here on signature, signer and contents agree, so only now is the service journalled,
    // the receipt marked true and its key kept.
    journal_service(checked.signer_user_id, checked.signer_primary);
    journal_receipt(fields.receipt, got.text, true);
    remember_receipt_signer(checked.signer_primary);
    return 1;
}

// Unlike check_receipt(), treats a missing receipt as a failure whatever the session requires, and
// neither compares the fields with a filing nor writes to the journal.
std::optional<signed_receipt> read_signed_receipt(connection& link, const std::string& fingerprint,
                                                  const char* what) {
    const receipt_text got = read_receipt(link);
    pgp::cleartext_result checked;
    if (got.got != receipt_text::kind::complete ||
        pgp::verify_cleartext(got.text, pgpkm().pubring, checked) != 0 ||
        !same_key(fingerprint, checked.signer_primary)) {
        report_message((std::string("The ") + what +
                        (got.got == receipt_text::kind::none
                             ? " is missing"
                             : " does not verify against the service key " + fingerprint))
                           .c_str(),
                       step_level);
        return std::nullopt;
    }
    return signed_receipt{parse_receipt_fields(checked.text), got.text};
}

void set_require_receipt(bool require) noexcept {
    current_session().require_receipt = require;
}

bool receipt_required() noexcept {
    return current_session().require_receipt.load();
}

// Shows that a service known to this filer signed the text; no file is compared with the digest it
// reports.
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
    // Two rings are searched, but finding the key there is not enough: the signer must also be in
    // `known`. With an empty list std::none_of is true, so nothing verifies.
    if (pgp::verify_cleartext(text, pgpkm().pubring, checked, receipt_signers_path().c_str()) !=
            0 ||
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
