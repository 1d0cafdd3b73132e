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

// One line of the file: six fields separated by tabs.
struct pin {
    std::string host;        // "name:port" as configured, lower case; "modem:<dial>" for a line
    std::string agency;      // the agency id the conversation was for
    std::string user_id;     // the service user id proven there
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
    // Adds the pin, or replaces the one for the same host and agency.
    void put(const pin& p);
    // Removes every pin of `host` (any agency); how many were removed.
    int forget(const std::string& host);
    // Replaces the file in one step, owner-only.
    bool save(const std::string& path) const;

  private:
    std::vector<pin> pins_;
    std::vector<std::string> other_lines_;
};

// The pin key of a conversation: `host` (lower case) for TCP/IP, else the
// modem line's dial command.
std::string service_place(const char* host, const char* dial_command);

// Lower case, with control characters (tabs, line ends) shown as '?'.
std::string pin_field(const std::string& text, bool lower);

// The pin check of one conversation, after the service key was proven:
// records an unknown host and agency; refuses, with "Service identity
// changed" and both user ids, a different user id at a known one; accepts a
// new key for the same user id with a notice naming both fingerprints, and
// updates the pin. Reports at detail level. False when the conversation must
// end before anything is sent.
bool admit_service(const std::string& place, const std::string& agency, const std::string& user_id,
                   const std::string& fingerprint);

} // namespace kestrane::trust
