// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The services this filer has met: the file "known-services" in the keyring
// folder pins each service host and agency to the service user id and key
// first proven there, so that the authority's word for one identity cannot be
// used to pass off another at a known host.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrane::trust {

// One line of the file: six fields separated by tabs. An agency's pin is its
// lines together, one for each endpoint it was met at.
struct pin {
    std::string host;    // the endpoint, as platform::canonical_endpoint or canonical_dial write it
    std::string agency;  // the agency id the conversation was for
    std::string user_id; // the service user id proven there
    std::string fingerprint; // of the service key last proven there
    std::string first_seen;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string last_seen;
};

// The path of the pinning file, in the keyring folder.
std::string known_services_path();

// The pins as read from a file; lines that are not pins (comments, damage)
// are kept as they stand and written back unchanged.
class known_services {
  public:
    // A missing file is an empty list; nullopt when it exists but cannot be read.
    static std::optional<known_services> load(const std::string& path);

    const std::vector<pin>& pins() const noexcept { return pins_; }
    const pin* find(const std::string& host, const std::string& agency) const;
    // The pin of `agency`: of its endpoints' lines, the one seen last (they
    // agree on the identity and key unless the file predates that rule).
    const pin* agency_pin(const std::string& agency) const;
    // Adds the pin, or replaces the one for the same host and agency.
    void put(const pin& p);
    // Removes the pins of every agency that `name` names, or that was met at
    // the endpoint `name` (in any spelling); how many agencies were removed.
    int forget(const std::string& name);
    // Replaces the file in one step, owner-only.
    bool save(const std::string& path) const;

  private:
    std::vector<pin> pins_;
    std::vector<std::string> other_lines_;
};

// The endpoint of a conversation, in the one spelling pins compare: `host`
// for TCP/IP, else the modem line's dial command.
std::string service_place(const char* host, const char* dial_command);

// Lower case, with control characters (tabs, line ends) shown as '?'.
std::string pin_field(const std::string& text, bool lower);

// The pin check of one conversation, after the service key was proven: the
// agency's service identity holds at every endpoint. Records an agency met
// for the first time; refuses, with "Service identity changed" and both user
// ids, another user id for a pinned agency, wherever it was reached; accepts
// a new key that the authority proved for the pinned user id (a re-key) with
// a notice naming both fingerprints, and moves the pin to it; records the
// endpoint. Reports at detail level. When the file cannot be written it says
// so at step level and refuses, unless the key was pinned already. False when
// the conversation must end before anything is sent.
bool admit_service(const std::string& place, const std::string& agency, const std::string& user_id,
                   const std::string& fingerprint);

} // namespace kestrane::trust
