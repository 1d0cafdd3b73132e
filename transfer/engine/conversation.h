// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A conversation with the filing service: the connection, the service's
// greeting, its agency list and its key, then one upload or download.
#pragma once

#include "features.h"

#include <cstddef>
#include <string>

namespace kestrane {

class connection;
struct transfer_state;

// The service's key as the authority check proved it: requests are encrypted
// to this fingerprint, never to whichever key first carries the user id.
struct service_key {
    std::string user_id;
    std::string fingerprint;
    service_features features; // as the authority certified them for this key
};

// Runs the conversation of `transfer`, an upload of `file` or a download of
// the remote `file` to `local_path`, over TCP/IP to `host` when
// INI.Comm_Method is 0, else over the modem line; what the conversation
// carries from step to step (its opening time, its request identifier) is
// kept in `transfer`. Every failure has been shown to the user where it
// happened; the result is 1 done, 2 stopped (the keyrings failed or the
// service closed the line), 0 failed. Always ends with a null progress
// report.
int run_conversation(transfer_state& transfer, const char* host, const char* file,
                     const char* local_path);

// Reads lines until the greeting "KESTRANE: <user id> ..." and returns the
// service key's user id.
std::string identify_service(connection& link);

// Reads the "Entity: <id>" lines until `agency` is named (1) or the list ends (0).
int identify_agency(connection& link, const char* agency);

// The most text a service's key block may hold, its lines' CR LF included:
// far more than any real public key with its certifications.
inline constexpr std::size_t key_block_limit = 1024 * 1024;

// Where a conversation's service is pinned in known-services.
struct service_pin {
    std::string place; // the host, or the modem line's dial command
    std::string agency;
};

// Takes the service's key block off the line, proves it for `service_key_user`
// against the trusted authority on a scratch copy of the public ring, checks
// it against the pin of `pin` when given, and only then installs it. Nonzero
// when proven, with the proven key's fingerprint in `fingerprint` and the
// feature words its certification announces in `features`; 0 leaves the
// rings as they were.
int receive_server_key(connection& link, const std::string& service_key_user,
                       std::string* fingerprint = nullptr, const service_pin* pin = nullptr,
                       std::string* features = nullptr);

} // namespace kestrane
