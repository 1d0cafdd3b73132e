// conversation - the service's side of one conversation: greeting, agency
// list and key block; the encrypted request up to its end marker; the
// verdict; and for a download the sealed file.
#pragma once

#include "channel.h"
#include "service_config.h"
#include "service_log.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace kestrane::service {

struct service_limits {
    std::size_t max_request_bytes = 256u * 1024 * 1024; // encrypted request, as sent
    std::chrono::milliseconds conversation_time = std::chrono::minutes(10);
    std::chrono::milliseconds idle_time = std::chrono::seconds(60);
};

// What every conversation of a running service shares; read-only while
// conversations run.
struct service_context {
    service_paths paths;
    service_config config;
    std::string public_key;  // the certified key block sent in every greeting
    std::string secret_key;  // the service key's secret part, armoured
    std::string fingerprint; // of the service key
    service_limits limits;
    service_log* log = nullptr;
};

// Loads the configuration and keys of a service folder; throws
// std::runtime_error naming what is missing.
service_context load_service(const service_paths& paths, const service_limits& limits,
                             service_log& log);

enum class line_kind { tcp, modem };

// Runs one conversation on `line` and logs one line about it under `peer`.
// Never throws: every failure ends the conversation and is logged.
void serve_conversation(channel& line, line_kind kind, const service_context& ctx,
                        const std::string& peer);

} // namespace kestrane::service
