// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_monitor - the operator's port of a running service, wired to its
// keys, store, throttle and stop flag; and the users who may see the status
// page, kept like the filers (one "NAME HASH" line each, only the hash).
#pragma once

#include "monitor_server.h"
#include "service_config.h"

#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>

namespace kestrane::service {
class service_context;
}

namespace kestrane::monitor {

// DIR/private/monitor-users. While it names anyone, the status page asks
// for a user and password.
std::filesystem::path monitor_users(const service::service_paths& paths);

// Serves `--metrics` for `ctx` until the result is destroyed; `stopping`
// set means the node drains and takes no more filings.
std::unique_ptr<monitor_server> start_monitor(service::service_context& ctx,
                                              const std::string& address, const std::string& node,
                                              const std::atomic<bool>& stopping);

// Adds the status page user `name` or replaces its password; with `remove`,
// removes it. Throws std::runtime_error with the reason when it cannot.
void monitor_user_command(const service::service_paths& paths, const std::string& name,
                          std::string password, bool remove, std::ostream& out);

} // namespace kestrane::monitor
