// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "history.h"

#include "commands.h"
#include "run_session.h"
#include "text_forms.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <kestrane.h>
#include <vector>

namespace kestrane::cli {

// Reads the filing journal through the library and writes it to standard output as a table, as
// JSON or as one receipt, and checks a receipt file. The journal calls hand each entry to a lambda
// that captures nothing, so what it gathers goes through the context pointer to a local of the
// caller. Output is built as one string and printed after the call has returned. Failures to read
// or find something go through complain and end in exit_failed, without a JSON object.
const char* const journal_states[5] = {"accepted", "refused", "failed", "cancelled", "unknown"};

namespace {

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string json_row(const kestrane_journal_entry& e) {
    const std::pair<const char*, const char*> texts[] = {
        {"started", e.started},
        {"ended", e.ended},
        {"program", e.program},
        {"direction", e.direction},
        {"file", e.file},
        {"local_path", e.local_path},
        {"sha256", e.sha256},
        {"md5", e.md5},
        {"method", e.method},
        {"service_host", e.service_host},
        {"agency", e.agency},
        {"filer_id", e.filer_id},
        {"super_id", e.super_id},
        {"service_user", e.service_user},
        {"service_fingerprint", e.service_fingerprint},
        {"verdict", e.verdict},
        {"receipt_id", e.receipt_id},
        {"receipt", e.receipt},
        {"state", e.state},
        {"transcript", e.transcript},
    };
    // The id opens the object without a comma, so each later member can begin with one. Keys are
    // plain literals; the text values go through json_string for quoting.
    std::string json = "{\"id\":" + std::to_string(e.id);
    for (const auto& [key, value] : texts)
        json += ",\"" + std::string(key) + "\":" + json_string(value);
    json += ",\"size\":" + std::to_string(e.size) +
            ",\"service_port\":" + std::to_string(e.service_port) +
            ",\"result\":" + std::to_string(e.result) +
            ",\"bytes_sent\":" + std::to_string(e.bytes_sent) +
            ",\"bytes_received\":" + std::to_string(e.bytes_received) + "}";
    return json;
}

// The columns of the history table, one text a column.
constexpr std::size_t columns = 7;
using table_row = std::array<std::string, columns>;
const table_row table_header = {"STARTED", "STATE",   "DIRECTION", "METHOD",
                                "AGENCY",  "RECEIPT", "FILE"};

// Cells pair with their titles by position alone, so this order must match table_header. An empty
// agency or receipt id becomes "-" to keep the column from looking blank.
table_row text_row(const kestrane_journal_entry& e) {
    const auto or_dash = [](const char* text) { return printable(text[0] != '\0' ? text : "-"); };
    return {printable(e.started), printable(e.state), printable(e.direction),
            printable(e.method),  or_dash(e.agency),  or_dash(e.receipt_id),
            printable(e.file)};
}

// The context of the listing callback; json decides which one of the two lists is filled.
struct collected {
    std::vector<std::string> json_rows;
    std::vector<table_row> table;
    bool json;
};

std::string history_table(const std::vector<table_row>& rows) {
    std::array<std::size_t, columns> width{};
    // Starting from the titles keeps each width at least as large as any cell, so the unsigned
    // subtraction in the padding cannot wrap. With "STATE" (5) over "accepted" (8) the width is 8:
    // the title gets 8 - 5 + 2 = 5 spaces, the cell 2.
    for (std::size_t c = 0; c < columns; ++c) width[c] = table_header[c].size();
    for (const table_row& row : rows)
        for (std::size_t c = 0; c < columns; ++c) width[c] = std::max(width[c], row[c].size());
    std::string out;
    const auto line = [&](const table_row& row) {
        std::string text;
        for (std::size_t c = 0; c < columns; ++c) {
            text += row[c];
            // The last column runs on: a long path never widens the others.
            if (c + 1 < columns) text += std::string(width[c] - row[c].size() + 2, ' ');
        }
        out += text + "\n";
    };
    line(table_header);
    for (const table_row& row : rows) line(row);
    return out;
}
} // namespace

int show_history(const history_request& request, const output_mode& mode) {
    collected out{{}, {}, mode.json};
    const int32_t n = kestrane_session_journal_list(
        run_session(), request.agency.c_str(), request.state.c_str(), nullptr, request.limit,
        [](void* context, const kestrane_journal_entry* e) {
            // Both row forms copy the entry's texts into their own strings, so nothing collected
            // points into the entry once the callback returns.
            auto* c = static_cast<collected*>(context);
            if (c->json)
                c->json_rows.push_back(json_row(*e));
            else
                c->table.push_back(text_row(*e));
            return 0;
        },
        &out);
    // Tested before any output, so a failed read never prints an empty list that looks like a
    // valid answer.
    if (n < 0) {
        complain("the filing journal cannot be read");
        return exit_failed;
    }
    if (mode.json) {
        std::string json = "{\"transfers\":[";
        // The comma goes before every row but the first; no rows give {"transfers":[]}.
        for (std::size_t i = 0; i < out.json_rows.size(); ++i)
            json += (i ? "," : "") + out.json_rows[i];
        print(json + "]}\n");
    } else if (out.table.empty()) {
        print("The journal holds no transfer" +
              std::string(request.agency.empty() && request.state.empty() ? "" : " that matches") +
              ".\n");
    } else {
        print(history_table(out.table));
    }
    return exit_done;
}

int show_receipt(const std::string& receipt_id, const output_mode& mode) {
    std::string receipt;
    kestrane_journal_list(
        nullptr, nullptr, receipt_id.c_str(), 0,
        [](void* context, const kestrane_journal_entry* e) {
            // An entry without receipt text leaves the string empty, which is what the check after
            // the call takes as not found.
            if (e->receipt[0] == '\0') return 0;
            *static_cast<std::string*>(context) = e->receipt;
            return 1;
        },
        &receipt);
    if (receipt.empty()) {
        complain("the journal holds no signed receipt " + receipt_id);
        return exit_failed;
    }
    if (mode.json) {
        print("{\"receipt_id\":" + json_string(receipt_id) +
              ",\"receipt\":" + json_string(receipt) + "}\n");
        return exit_done;
    }
    // A receipt that did not verify is kept as the service sent it: nothing
    // in it may move the cursor of the terminal that shows it. A signed
    // receipt holds no such byte, so it comes out unchanged.
    std::string shown;
    // Cleans the text between newlines and adds the newlines back itself, so the line breaks
    // survive. For "A\nB" the first pass ends at 1 and adds "A" and a newline; the second finds
    // none, ends at the size 3, adds "B" and stops. A final newline is kept, and none is added
    // where it was absent.
    for (std::size_t at = 0; at < receipt.size();) {
        const std::size_t end = std::min(receipt.find('\n', at), receipt.size());
        shown += printable(receipt.substr(at, end - at));
        if (end < receipt.size()) shown += '\n';
        at = end + 1;
    }
    print(shown);
    return exit_done;
}

int verify_receipt(const std::string& path, const output_mode& mode) {
    install_hooks(mode);
    const int16_t verified = kestrane_verify_receipt(path.c_str());
    // The JSON object is printed for either result; without --json the function itself prints
    // nothing and the exit status carries the answer.
    if (mode.json)
        print(std::string("{\"command\":\"receipt\",\"verified\":") +
              (verified ? "true" : "false") + "}\n");
    return verified ? exit_done : exit_failed;
}

} // namespace kestrane::cli
