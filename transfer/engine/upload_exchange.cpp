// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "upload_exchange.h"

#include "base/session.h"
#include "connections/connection.h"
#include "kestrane.h"
#include "pgp/key_manager.h"
#include "platform/random.h"
#include "receipt.h"
#include "reporting.h"
#include "request_lines.h"
#include "settings.h"
#include "transfer_journal.h"
#include "verdict.h"

#include <algorithm>
#include <cstring>

namespace kestrane {

namespace {
// Lines gathered before the line is written.
constexpr std::size_t block_size = 64 * 1024;
} // namespace

line_sender::line_sender(connection& link, std::function<long()> read_count)
    : link_(link), read_count_(std::move(read_count)) {
    block_.reserve(block_size + line_buffer_size);
}

void line_sender::write(const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t span = std::min(size, longest_piece - piece_.size());
        const auto* feed = static_cast<const char*>(std::memchr(data, '\n', span));
        const std::size_t taken = feed != nullptr ? static_cast<std::size_t>(feed - data) : span;
        piece_.append(data, taken);
        const std::size_t used = feed != nullptr ? taken + 1 : taken; // the line feed is dropped
        data += used;
        size -= used;
        if (feed != nullptr || piece_.size() == longest_piece) end_piece();
    }
}

void line_sender::end_piece() {
    if (piece_.size() == longest_piece) show_system_error("(Output line truncated.)");
    normalise_line(piece_);
    block_ += piece_;
    piece_.clear();
    if (block_.size() >= block_size) flush();
}

void line_sender::flush() {
    if (!block_.empty()) link_.sendstr(block_.c_str());
    sent_ += static_cast<std::int64_t>(block_.size());
    block_.clear();
    if (!read_count_) return;
    marks_.emplace_back(link_.bytes_sent(), read_count_());
    report_departed(link_.bytes_departed());
}

void line_sender::report_departed(std::uint64_t departed) {
    long count = shown_;
    while (!marks_.empty() && marks_.front().first <= departed) {
        count = marks_.front().second;
        marks_.pop_front();
    }
    // The encryption reads ahead of what it writes: until the end is gone,
    // the last count is not shown.
    if (!marks_.empty() || departed < link_.bytes_sent())
        count = std::min(count, read_count_() - 1);
    if (count > shown_) {
        shown_ = count;
        report_progress(count);
    }
}

void line_sender::finish() {
    if (!piece_.empty()) end_piece();
    block_ += "\x1a\n";
    flush();
    link_.drain([this](std::uint64_t departed) {
        if (read_count_) report_departed(departed);
    });
    if (read_count_) report_progress(-1);
}

int send_encrypted(connection& link, const service_key& key, const pgp::plain_reader& reader,
                   std::int64_t* sent, std::function<long()> read_count,
                   const std::function<bool()>& may_end) {
    line_sender out(link, std::move(read_count));
    const pgp::byte_sink to_line = [&](const char* data, std::size_t size) {
        out.write(data, size);
        return true;
    };
    if (!pgp_km(false).encrypt_to(key.user_id.c_str(), reader, to_line, key.fingerprint.c_str(),
                                  transfer_compression()))
        return 0;
    if (may_end && !may_end()) {
        link.abort_line();
        return 0;
    }
    out.finish();
    if (sent != nullptr) *sent = out.sent();
    return 1;
}

service_features known_features(const service_key& key) {
    service_features f = key.features;
    // A service that signed receipts before is held to them, whatever a later
    // key block says: an old copy of its key cannot talk the client down.
    if (!f.receipts || !f.request_id) {
        const upload_receipt_memory before = journal_upload_receipts_from(key.fingerprint);
        f.receipts = f.receipts || before.receipts;
        f.request_id = f.request_id || before.request_id;
    }
    return f;
}

std::string new_request_id() {
    std::string id = platform::random_hex(request_id_bytes);
    if (id.empty()) report_message("No random numbers for the request identifier", step_level);
    return id;
}

namespace {

// Whether the request carried the filing that the look before the
// conversation found (its digests went into the request's header and name
// it in the journal): a filing written to while it was sent is not filed.
bool still_the_filing_looked_at(const plain_request& request, const transfer_state& transfer) {
    const sha256_digest* sent = request.body_digest();
    if (sent != nullptr &&
        (transfer.filing_sha256.empty() || sent->hex() == transfer.filing_sha256))
        return true;
    report_message("Stopped: the filing changed while it was being sent, so the request was cut "
                   "off before its end and the service files nothing; send it again once it is "
                   "complete",
                   step_level);
    return false;
}

} // namespace

int upload_exchange(connection& link, const char* file, const service_key& key,
                    transfer_state& transfer) {
    report_message("Preparing to upload", step_level);
    const service_features features = known_features(key);
    transfer.request_id = features.request_id ? new_request_id() : std::string();
    if (features.request_id && transfer.request_id.empty()) return 0;
    const std::string& request_id = transfer.request_id;
    // The plain request holds the filer's password: it is produced line by
    // line straight into the encryption, whose output goes straight onto the
    // line; neither is ever written out.
    plain_request request(upload_header(request_id), file, true);
    // Encrypting and sending are one step now; its progress counts the
    // filing's bytes as they are read.
    report_message("Uploading", step_level);
    std::int64_t sent = 0;
    if (!send_encrypted(
            link, key, [&](char* buffer, std::size_t size) { return request.read(buffer, size); },
            &sent, [&request] { return request.count(); },
            [&] { return still_the_filing_looked_at(request, transfer); }))
        return 0;
    const sha256_digest& filing = *request.body_digest();
    journal_request_sent(filing.hex(), static_cast<std::int64_t>(filing.bytes()), sent);
    const std::string verdict = link.await_response();
    const verdict_reading reading = read_verdict(verdict, "ACCEPTED");
    journal_verdict(verdict, reading.kind == verdict_kind::accepted,
                    reading.kind != verdict_kind::not_understood, reading.receipt_id);
    if (reading.kind == verdict_kind::refused) return 0;
    if (reading.kind == verdict_kind::not_understood) {
        report_not_confirmed("the service's answer is not understood");
        return 0;
    }
    // The base protocol ends with the verdict: nothing more is waited for.
    if (!features.receipts && !receipt_required()) return 1;
    const receipt_expectation expected{key.fingerprint, reading.receipt_id, ini().Entity,
                                       ini().FilerID,   filing.hex(),       filing.bytes(),
                                       request_id};
    return check_receipt(link, expected, features.receipts);
}

} // namespace kestrane
