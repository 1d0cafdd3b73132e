// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The --listen text: host and port apart, IPv6 brackets removed, ports that
// do not fit refused instead of wrapping round; and the client address the
// service counts a peer by.
#include "tcp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

namespace kestrane::service {
namespace {

// The port stays text, and both ends of its range, 0 and 65535, are accepted. A missing host comes
// back as an empty string and is no error.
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
    // Cut to 16 bits, 65536 would become port 0 and 99999 would become 34463, so the range has to
    // be checked before any narrowing.
    for (const char* text :
         {"nonsense", "host:", "host:65536", "host:99999", "host:6x7", "host:-1", "host:1234567"})
        EXPECT_THROW(parse_listen_address(text), std::runtime_error) << text;
}

// An IPv4 address mapped into IPv6 counts as the plain IPv4 one, so a client has one count
// whichever form it arrives in. Other IPv6 addresses keep their first four groups: hosts 3:4:5:6
// and ffff:ffff:ffff:ffff in 2001:db8:1:2 count as one, while 2001:db8:1:3 is another.
TEST(client_address, counts_ipv4_as_it_is_and_ipv6_by_its_64_network) {
    const struct {
        const char* address;
        const char* counted_as;
    } cases[] = {{"192.0.2.7", "192.0.2.7"},
                 {"::ffff:192.0.2.7", "192.0.2.7"},
                 {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
                 {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
                 {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
                 {"::1", "::/64"}};
    for (const auto& c : cases) {
        sockaddr_storage storage{};
        // A colon selects IPv6, so the mapped address goes into a sockaddr_in6 despite its dotted
        // end.
        if (std::string(c.address).find(':') == std::string::npos) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            // inet_pton returns 1 only for a well-formed address, so a mistyped row stops the test
            // here.
            ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4->sin_addr), 1);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6->sin6_addr), 1);
        }
        EXPECT_EQ(client_address(reinterpret_cast<sockaddr*>(&storage)), c.counted_as) << c.address;
    }
}

} // namespace
} // namespace kestrane::service
