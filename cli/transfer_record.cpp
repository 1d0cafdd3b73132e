// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "transfer_record.h"

#include <cstdlib>

namespace kestrane::cli {

namespace {

// A step of a transfer is reported with one indentation unit, its details with two.
const std::string step_indent = "    ";
const std::string verdict_prefix = "Server response : ";
const std::string not_confirmed_prefix = "The filing is not confirmed: ";

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

void transfer_record::message(const std::string& line) {
    const std::size_t text_at = line.find_first_not_of(' ');
    // A blank line leaves the previous message in place.
    if (text_at != std::string::npos) last_message_ = line.substr(text_at);
    if (last_message_ == "Wrong pass phrase for the local key") wrong_passphrase_ = true;
    // Only lines indented by exactly four spaces are steps. Returning here for details and
    // unindented lines leaves `run_` alone, so they don't stop the counting of a run in progress.
    if (!starts_with(line, step_indent) || line.size() == step_indent.size() ||
        line[step_indent.size()] == ' ')
        return;
    const std::string step = line.substr(step_indent.size());
    for (const char* word : {"BUSY", "NO CARRIER", "NO DIALTONE", "NO ANSWER"})
        if (step == word) modem_word_ = word;
    // The numbers given to `substr` here and below are the lengths of the prefixes just matched,
    // 14, 8 and 19; change them together.
    if (starts_with(step, "Connecting to ")) host_ = step.substr(14);
    if (starts_with(step, "Dialing ")) host_ = step.substr(8);
    if (starts_with(step, "Identifying agency ")) agency_ = step.substr(19);
    if (step == "Identifying KESTRANE service") line_open_ = true;
    if (step == "Cancelled by the user") cancelled_ = true;
    if (starts_with(step, not_confirmed_prefix))
        not_confirmed_ = step.substr(not_confirmed_prefix.size());
    if (starts_with(step, verdict_prefix)) verdict_ = step.substr(verdict_prefix.size());
    if (step == "Uploading" || starts_with(step, "Requesting ")) request_sent_ = true;
    // Said only once the whole request has left the machine.
    if (step == "Waiting for server response...") request_left_ = true;
    // A step of another kind ends the counting, so progress counts that follow it go to neither
    // total.
    if (step == "Uploading" || starts_with(step, "Requesting "))
        run_ = run_kind::sending;
    else if (step == "Downloading")
        run_ = run_kind::receiving;
    else
        run_ = run_kind::other;
}

void transfer_record::progress(const char* count) {
    if (count == nullptr) {
        run_ = run_kind::other;
        return;
    }
    const long bytes = std::strtol(count, nullptr, 10);
    // Keeps the largest count rather than a sum: 100, 300, then 200 in a later sending run leaves
    // 300.
    if (run_ == run_kind::sending && bytes > bytes_sent_) bytes_sent_ = bytes;
    if (run_ == run_kind::receiving && bytes > bytes_received_) bytes_received_ = bytes;
}

void transfer_record::box(const std::string& caption, const std::string& text) {
    box_caption_ = caption;
    box_text_ = text;
}

long transfer_record::error_code() const {
    // The number starts after the six characters of "ERROR ", so "ERROR 12" gives 12. A caption
    // without digits there gives 0, the same as no error box.
    if (!starts_with(box_caption_, "ERROR ")) return 0;
    return std::strtol(box_caption_.c_str() + 6, nullptr, 10);
}

} // namespace kestrane::cli
