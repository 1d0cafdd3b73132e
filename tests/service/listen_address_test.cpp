// The --listen text: host and port apart, IPv6 brackets removed, ports that
// do not fit refused instead of wrapping round.
#include "tcp_server.h"

#include <gtest/gtest.h>

namespace kestrane::service {
namespace {

TEST(listen_address, splits_host_and_port) {
    const struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {{"127.0.0.1:667", "127.0.0.1", "667"},
                 {"[::1]:0", "::1", "0"},
                 {":6670", "", "6670"},
                 {"0.0.0.0:65535", "0.0.0.0", "65535"}};
    for (const auto& c : cases) {
        const listen_address a = parse_listen_address(c.text);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
}

TEST(listen_address, refuses_what_is_not_a_port) {
    for (const char* text :
         {"nonsense", "host:", "host:65536", "host:99999", "host:6x7", "host:-1", "host:1234567"})
        EXPECT_THROW(parse_listen_address(text), std::runtime_error) << text;
}

} // namespace
} // namespace kestrane::service
