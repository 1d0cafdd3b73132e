// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "trust_commands.h"

#include "commands.h"
#include "text_forms.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <kestrane.h>
#include <vector>

namespace kestrane::cli {

namespace {

struct listed_key {
    std::string user_id, fingerprint;
};

// `context` must be the address of a vector of `listed_key`, as `run_trust_import` passes it. The
// texts are copied into strings, so the list doesn't depend on the caller's buffers, but neither
// pointer may be null.
void collect(void* context, const char* user_id, const char* fingerprint) {
    static_cast<std::vector<listed_key>*>(context)->push_back({user_id, fingerprint});
}

// "ABCD 1234 ..." in groups of four, as fingerprints are published for reading aloud.
std::string grouped(const std::string& fingerprint) {
    std::string out;
    for (std::size_t i = 0; i < fingerprint.size(); i += 4) {
        // The group at offset 20 gets a double space before it, which splits a fingerprint of 40
        // characters into two halves of five groups. `substr` stops at the end, so a last group
        // may be shorter.
        if (i > 0) out += i == 20 ? "  " : " ";
        out += fingerprint.substr(i, 4);
    }
    return out;
}

struct shown_pin {
    std::string host, agency, user_id, fingerprint, first_seen, last_seen;
};

void collect_pin(const char* host, const char* agency, const char* user_id, const char* fingerprint,
                 const char* first_seen, const char* last_seen, void* context) {
    // The order here must follow the fields of `shown_pin`: they are all strings, so a swapped
    // pair would still compile.
    static_cast<std::vector<shown_pin>*>(context)->push_back(
        {host, agency, user_id, fingerprint, first_seen, last_seen});
}

void print(const std::string& text, std::FILE* to = stdout) {
    std::fputs(text.c_str(), to);
}

} // namespace

int run_trust_import(const std::string& file, const output_mode& mode) {
    std::vector<listed_key> keys;
    char text[4096];
    // `text` has two uses: it holds the reason when the import fails and the name shown as
    // installed when it succeeds. Only a return of exactly 1 is taken as success.
    if (kestrane_import_trusted_keys(file.c_str(), collect, &keys, text, sizeof text) != 1) {
        complain(std::string("trust import: ") + text);
        // The complaint goes to standard error, so a JSON reader still finds one object on
        // standard output after a failure.
        if (mode.json)
            std::printf("{\"command\":\"trust import\",\"result\":\"failed\",\"code\":0,"
                        "\"error\":%s}\n",
                        json_string(text).c_str());
        return exit_failed;
    }
    const char* named = std::getenv("KESTRANE_TRUSTED_KEYS");
    // A variable that is set but empty counts as not set.
    const bool shadowed = named != nullptr && named[0] != '\0';
    if (mode.json) {
        std::string out = "{\"command\":\"trust import\",\"result\":\"done\",\"code\":1,"
                          "\"installed\":" +
                          json_string(text) + ",\"keys\":[";
        for (std::size_t i = 0; i < keys.size(); ++i)
            out += std::string(i > 0 ? "," : "") + "{\"user_id\":" + json_string(keys[i].user_id) +
                   ",\"fingerprint\":" + json_string(keys[i].fingerprint) + "}";
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
    } else if (!mode.quiet) {
        std::printf("Installed %s with %zu trusted key%s:\n", text, keys.size(),
                    keys.size() == 1 ? "" : "s");
        for (const auto& key : keys)
            std::printf("  %s\n    fingerprint %s\n", key.user_id.c_str(),
                        grouped(key.fingerprint).c_str());
        std::printf("Compare each fingerprint with the one the agency published before filing.\n");
    }
    // Shown in quiet and JSON mode too, since the import has no effect while the variable is set.
    // It goes to standard error, which leaves the JSON intact, and the exit status stays
    // `exit_done`.
    if (shadowed)
        complain("KESTRANE_TRUSTED_KEYS names " + std::string(named) +
                 ", which is used instead while it is set");
    return exit_done;
}

namespace {
// One agency's pin: its lines, one for each endpoint, taken together.
struct agency_pin {
    std::string agency, user_id, fingerprint, first_seen, last_seen;
    std::vector<std::string> endpoints;
};

// Agencies come out in the order in which their first lines appear. The agency name alone is the
// key, so lines for different hosts merge into one entry.
std::vector<agency_pin> by_agency(const std::vector<shown_pin>& lines) {
    std::vector<agency_pin> out;
    for (const auto& l : lines) {
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const agency_pin& a) { return a.agency == l.agency; });
        if (it == out.end()) {
            // The new entry starts without endpoints because the shared code below adds the host,
            // for a first line as for later ones.
            out.push_back({l.agency, l.user_id, l.fingerprint, l.first_seen, l.last_seen, {}});
            // Taken again because `push_back` may have moved the elements and left `it` dangling.
            it = out.end() - 1;
        }
        it->endpoints.push_back(l.host);
        // The identity and key of the line seen last; the times span them all.
        if (l.last_seen >= it->last_seen) {
            // The times are compared as text, so "last" holds for a form that sorts by time, such
            // as year first. On a tie the later line in the list wins.
            it->user_id = l.user_id;
            it->fingerprint = l.fingerprint;
            it->last_seen = l.last_seen;
        }
        it->first_seen = std::min(it->first_seen, l.first_seen);
    }
    return out;
}
} // namespace

int list_trust(const output_mode& mode) {
    std::vector<shown_pin> lines;
    if (kestrane_known_services(collect_pin, &lines) < 0) {
        print("kestrane: the list of known services cannot be read\n", stderr);
        return exit_failed;
    }
    const auto pins = by_agency(lines);
    if (mode.json) {
        std::string out = "{\"known_services\":[";
        // Empty before the first agency and a comma afterwards, so an empty list gives a valid
        // "[]".
        const char* separator = "";
        for (const auto& p : pins) {
            out += separator;
            out += "{\"agency\":" + json_string(p.agency) +
                   ",\"user_id\":" + json_string(p.user_id) +
                   ",\"fingerprint\":" + json_string(p.fingerprint) + ",\"endpoints\":[";
            for (std::size_t i = 0; i < p.endpoints.size(); ++i)
                out += (i > 0 ? "," : "") + json_string(p.endpoints[i]);
            out += "],\"first_seen\":" + json_string(p.first_seen) +
                   ",\"last_seen\":" + json_string(p.last_seen) + "}";
            separator = ",";
        }
        print(out + "]}\n");
        return exit_done;
    }
    // Tested only after the list was read, so a quiet run still reports an unreadable list through
    // its message and exit status.
    if (mode.quiet) return exit_done;
    if (pins.empty()) print("No known services\n");
    for (const auto& p : pins) {
        std::string at;
        // Each stored text passes through `printable` on its own, whether or not standard output
        // is a terminal; the JSON branch relies on the escapes of `json_string` instead.
        for (const auto& e : p.endpoints) at += (at.empty() ? "" : ", ") + printable(e);
        print(printable(p.agency) + "  " + printable(p.user_id) + "  " + printable(p.fingerprint) +
              "  at " + at + "  first seen " + printable(p.first_seen) + "  last seen " +
              printable(p.last_seen) + "\n");
    }
    return exit_done;
}

int forget_trust(const std::string& host, const output_mode& mode) {
    // Negative means failure; otherwise it is the number of pins removed, which the output below
    // gives as agencies.
    const int removed = kestrane_forget_service(host.c_str());
    if (removed < 0) {
        print("kestrane: the list of known services cannot be rewritten\n", stderr);
        return exit_failed;
    }
    if (mode.json) {
        print("{\"host\":" + json_string(host) + ",\"forgotten\":" + std::to_string(removed) +
              "}\n");
    } else if (!mode.quiet) {
        print(removed == 0 ? "No known service at " + printable(host) + "\n"
                           : "Forgot " + printable(host) + " (" + std::to_string(removed) +
                                 (removed == 1 ? " agency" : " agencies") + ")\n");
    }
    // Finding nothing to remove is reported in the output and also fails, so a script can tell
    // from the status alone.
    return removed > 0 ? exit_done : exit_failed;
}

} // namespace kestrane::cli
