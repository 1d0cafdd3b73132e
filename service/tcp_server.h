// tcp_server - serves conversations over TCP, each on a thread of its own,
// so that one slow client never holds up the others.
#pragma once

#include "conversation.h"

#include <atomic>
#include <string>

namespace kestrane::service {

// Parses "ADDR:PORT", "[V6ADDR]:PORT" or ":PORT" (all addresses). Throws
// std::runtime_error on a malformed text.
struct listen_address {
    std::string host;
    std::string port;
};
listen_address parse_listen_address(const std::string& text);

// Listens on `address`, prints "listening on HOST:PORT" (the port actually
// bound, useful with port 0) to standard output, and serves until `stop` is
// set. At most `max_clients` conversations run at once; a connection beyond
// that is closed at once. Throws std::runtime_error when it cannot listen.
void serve_tcp(const service_context& ctx, const listen_address& address, unsigned max_clients,
               const std::atomic<bool>& stop);

} // namespace kestrane::service
