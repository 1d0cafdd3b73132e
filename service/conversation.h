// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// conversation - the service's side of one conversation: greeting, agency
// list and key block; the encrypted request, whose header is judged as soon
// as it is decrypted and before any of the filing is stored; the verdict;
// and for a download the sealed file.
#pragma once

#include "attempt_throttle.h"
#include "channel.h"
#include "filer_gate.h"
#include "request_sink.h"
#include "service_config.h"
#include "service_identity.h"
#include "service_log.h"
#include "service_stats.h"
#include "store.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrane::service {

struct service_limits {
    std::size_t max_request_bytes = 256u * 1024 * 1024; // encrypted request, as sent
    sink_limits plain;                                  // the decrypted request
    // The whole conversation until its request is authenticated.
    std::chrono::milliseconds open_time = std::chrono::seconds(60);
    // Afterwards, `open_time` again plus the time its bytes take at this rate.
    double min_bytes_per_minute = 10.0 * 1024 * 1024;
    // A dial-up line moves about 140 KB a minute at 19,200 bit/s; half that
    // is still a live line.
    double min_modem_bytes_per_minute = 64.0 * 1024;
    std::chrono::milliseconds idle_time = std::chrono::seconds(60);
};

// What every conversation of a running service shares. The settings may be
// replaced while conversations run (on a reload); everything else is fixed
// or guards itself.
class service_context {
  public:
    service_paths paths;
    service_limits limits;
    service_log* log = nullptr;
    mutable service_stats stats;
    // The log's start line, given where the service listens.
    std::function<std::string(const std::string&)> start_line;
    std::unique_ptr<service_store> store;
    std::unique_ptr<attempt_throttle> throttle;
    std::unique_ptr<filer_gate> gate;

    std::shared_ptr<const service_config> config() const;
    std::shared_ptr<const service_identity> keys() const;
    void set(service_config config, service_identity keys);

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const service_config> config_;
    std::shared_ptr<const service_identity> keys_;
};

// Loads the configuration and keys of a service folder into `ctx`; throws
// std::runtime_error naming what is missing.
void load_service(service_context& ctx, const service_paths& paths, const service_limits& limits,
                  service_log& log);

// Reads the settings, the keys (after a re-key) and the filer list again.
// Throws std::runtime_error, leaving the old ones in force, when they are bad.
void reload_service(service_context& ctx);

enum class line_kind { tcp, modem };

// The opening the service sends first: greeting, agency list, blank line and
// the service key's block, every line ended by CR LF.
std::string greeting_text(const service_identity& keys, const service_config& config);

// Runs one conversation on `line` with a client at `address` (its host part,
// which the guessing throttle counts by) and logs one line about it under
// `peer`; `greeted` when the opening was sent already (by the event loop that
// held the connection until its request came). Never throws: every failure
// ends the conversation and is logged.
void serve_conversation(channel& line, line_kind kind, const service_context& ctx,
                        const std::string& peer, const std::string& address, bool greeted = false);

} // namespace kestrane::service
