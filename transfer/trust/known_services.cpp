// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "known_services.h"

#include "base/reporting.h"
#include "kestrane.h"
#include "platform/files.h"
#include "platform/program_path.h"
#include "platform/sockets.h"
#include "utc_time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace kestrane::trust {

namespace {

// load skips a line equal to this text and save writes it afresh, so it does not pile up. After a
// change of wording, the old header would be carried along as an unparsed line.
constexpr const char* header =
    "# Services met by this filer: host, agency, service user id, key fingerprint, first and "
    "last seen (UTC), separated by tabs.";

std::optional<pin> parse(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', at);
        fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) break;
        at = tab + 1;
    }
    // Five tabs give six fields, even when the last is empty. Agency and both times may be empty;
    // host, user id and fingerprint may not.
    if (fields.size() != 6 || fields[0].empty() || fields[2].empty() || fields[3].empty())
        return std::nullopt;
    return pin{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
}

std::string now_utc() {
    return utc_text(std::time(nullptr));
}

void detail(const std::string& text) {
    report_message(text.c_str(), detail_level);
}

} // namespace

std::string known_services_path() {
    return platform::keyring_folder() + "known-services";
}

std::string pin_field(const std::string& text, bool lower) {
    std::string out = text;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        // A tab or line end kept inside a field would break the six-field layout on the next load.
        // Bytes from 0x80 up pass unchanged, so UTF-8 text survives.
        if (u < 0x20 || u == 0x7f)
            c = '?';
        else if (lower && u >= 'A' && u <= 'Z')
            c = static_cast<char>(u - 'A' + 'a');
    }
    return out;
}

std::string service_place(const char* host, const char* dial_command) {
    if (host != nullptr)
        return platform::canonical_endpoint(pin_field(host, true), platform::kestrane_port);
    return platform::canonical_dial(pin_field(dial_command != nullptr ? dial_command : "", true));
}

namespace {
// Lines written before endpoints were compared in one spelling name the host
// as it was configured: they read as the same endpoint written today.
std::string canonical_place(const std::string& place) {
    static constexpr std::string_view modem = "modem:";
    if (place.compare(0, modem.size(), modem) == 0)
        return platform::canonical_dial(place.substr(modem.size()));
    return platform::canonical_endpoint(place, platform::kestrane_port);
}
} // namespace

std::optional<known_services> known_services::load(const std::string& path) {
    known_services list;
    if (!platform::file_exists(path)) return list;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == header) continue;
        if (auto p = parse(line)) {
            p->host = canonical_place(p->host);
            list.put(*p);
        } else if (!line.empty())
            list.other_lines_.push_back(line);
    }
    if (in.bad()) return std::nullopt;
    return list;
}

// The result points into pins_, so a later put or forget can leave it dangling.
const pin* known_services::find(const std::string& host, const std::string& agency) const {
    for (const auto& p : pins_)
        if (p.host == host && p.agency == agency) return &p;
    return nullptr;
}

const pin* known_services::agency_pin(const std::string& agency) const {
    const pin* newest = nullptr;
    for (const auto& p : pins_)
        if (p.agency == agency && (newest == nullptr || p.last_seen > newest->last_seen))
            newest = &p;
    return newest;
}

void known_services::put(const pin& p) {
    for (auto& old : pins_)
        if (old.host == p.host && old.agency == p.agency) {
            old = p;
            return;
        }
    pins_.push_back(p);
}

int known_services::forget(const std::string& name) {
    const std::string place = canonical_place(pin_field(name, true));
    std::vector<std::string> agencies;
    for (const auto& p : pins_)
        if ((p.agency == name || p.host == place) &&
            std::find(agencies.begin(), agencies.end(), p.agency) == agencies.end())
            agencies.push_back(p.agency);
    pins_.erase(std::remove_if(pins_.begin(), pins_.end(),
                               [&](const pin& p) {
                                   return std::find(agencies.begin(), agencies.end(), p.agency) !=
                                          agencies.end();
                               }),
                pins_.end());
    return static_cast<int>(agencies.size());
}

bool known_services::save(const std::string& path) const {
    std::ostringstream out;
    out << header << '\n';
    // Unparsed lines move ahead of the pins, whatever their place in the file was; blank ones were
    // dropped by load.
    for (const auto& line : other_lines_) out << line << '\n';
    for (const auto& p : pins_)
        out << p.host << '\t' << p.agency << '\t' << p.user_id << '\t' << p.fingerprint << '\t'
            << p.first_seen << '\t' << p.last_seen << '\n';
    const std::string text = out.str();
    return platform::write_file_atomically(path, text.data(), text.size());
}

namespace {

// How stale a pin's last-seen time may grow before a run that changes
// nothing else rewrites the file for it. The journal records every run with
// its service and key anyway, so a run that meets the service it met an
// hour ago costs no write and no flush; anything else that changes (a new
// endpoint, agency or key) is written at once.
constexpr std::time_t last_seen_refresh = 60 * 60;

bool same_pin(const pin& a, const pin& b) {
    return a.host == b.host && a.agency == b.agency && a.user_id == b.user_id &&
           a.fingerprint == b.fingerprint && a.first_seen == b.first_seen;
}

// True when `after` differs from `before` only in last-seen times that
// `before` holds from within last_seen_refresh of `now`.
bool only_seen_again(const std::vector<pin>& before, const std::vector<pin>& after,
                     const std::string& now) {
    if (before.size() != after.size()) return false;
    const std::string fresh_from = utc_text(std::time(nullptr) - last_seen_refresh);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (!same_pin(before[i], after[i])) return false;
        const std::string& seen = before[i].last_seen;
        if (seen != after[i].last_seen && (seen < fresh_from || seen > now)) return false;
    }
    return true;
}

} // namespace

bool admit_service(const std::string& place, const std::string& agency, const std::string& user_id,
                   const std::string& fingerprint) {
    const std::string path = known_services_path();
    auto list = known_services::load(path);
    if (!list) {
        detail("Cannot read " + path +
               ": the service cannot be checked against the services "
               "met before");
        return false;
    }
    const std::string agency_field = pin_field(agency, false);
    const std::string user_field = pin_field(user_id, false);
    const std::string now = now_utc();
    // The agency's service identity holds at every endpoint it was met at,
    // and at any other spelling of them.
    bool already_pinned = false;
    if (const pin* known = list->agency_pin(agency_field)) {
        if (known->user_id != user_field) {
            detail("Service identity changed");
            detail("Known for agency " + agency_field + " as " + known->user_id + " (seen at " +
                   known->host + "), now " + place + " names " + user_field);
            detail("If the agency really moved its service, remove the old one with: kestrane "
                   "trust forget " +
                   agency_field);
            return false;
        }
        // Proven for the pinned identity by the authority: a re-key.
        if (known->fingerprint != fingerprint)
            detail("Service key changed: " + user_field + " was " + known->fingerprint + ", now " +
                   fingerprint);
        already_pinned = known->fingerprint == fingerprint;
    }
    const std::vector<pin> before = list->pins();
    std::vector<pin> updated;
    for (const auto& p : list->pins())
        if (p.agency == agency_field) {
            pin moved = p;
            moved.fingerprint = fingerprint;
            updated.push_back(moved);
        }
    for (auto& p : updated) list->put(p);
    const pin* here = list->find(place, agency_field);
    list->put(
        pin{place, agency_field, user_field, fingerprint, here ? here->first_seen : now, now});
    if (only_seen_again(before, list->pins(), now)) return true;
    if (platform::create_folders(platform::keyring_folder()) && list->save(path)) return true;
    const std::string reason = std::strerror(errno);
    if (already_pinned) {
        report_message(("Cannot write " + path + " (" + reason +
                        "): the key was pinned before, so the conversation goes on")
                           .c_str(),
                       step_level);
        return true;
    }
    report_message(("Cannot write " + path + " (" + reason +
                    "): the service's key cannot be pinned, so nothing is sent")
                       .c_str(),
                   step_level);
    return false;
}

} // namespace kestrane::trust
