// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The PROXY header (version 2) a balancer puts before each connection: the
// parser on a table of headers built byte by byte after the protocol's
// published description (haproxy.org, doc/proxy-protocol.txt, section 2.2),
// and a running service that takes the client's address from it only when
// the connection comes from a --proxy-from address.
#include "proxy_header.h"
#include "service_fixture.h"
#include "tcp_server.h"

#include <arpa/inet.h>
#include <memory>
#include <sstream>

namespace kestrane::test {
namespace {

using kestrane::service::parse_proxy_header;
using kestrane::service::proxy_parse;
using state = proxy_parse::state;

const std::string signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A header: version/command byte, family/transport byte, then `block`.
std::string header(unsigned char version_command, unsigned char family_transport,
                   const std::string& block) {
    std::string h = signature;
    h += static_cast<char>(version_command);
    h += static_cast<char>(family_transport);
    h += static_cast<char>(block.size() >> 8);
    h += static_cast<char>(block.size() & 0xff);
    return h + block;
}

std::string ipv4_block(const char* source, unsigned short source_port) {
    std::string b(12, '\0');
    ::inet_pton(AF_INET, source, b.data());
    ::inet_pton(AF_INET, "10.0.0.1", b.data() + 4);
    b[8] = static_cast<char>(source_port >> 8);
    b[9] = static_cast<char>(source_port & 0xff);
    b[10] = 0x02;
    b[11] = static_cast<char>(0x9b); // 667
    return b;
}

std::string ipv6_block(const char* source, unsigned short source_port) {
    std::string b(36, '\0');
    ::inet_pton(AF_INET6, source, b.data());
    ::inet_pton(AF_INET6, "2001:db8::1", b.data() + 16);
    b[32] = static_cast<char>(source_port >> 8);
    b[33] = static_cast<char>(source_port & 0xff);
    return b;
}

struct parse_case {
    const char* name;
    std::string bytes;
    state status;
    std::size_t length_or_needed; // length for a settled header, needed for an incomplete one
    std::string address;          // proxied: the client; invalid: part of the error
    unsigned port = 0;
};

TEST(proxy_header, table_of_headers) {
    const std::string v4 = header(0x21, 0x11, ipv4_block("192.0.2.7", 40001));
    const std::string tlv = std::string("\x04\x00\x03", 3) + "abc"; // PP2_TYPE_NOOP
    const parse_case cases[] = {
        {"ipv4", v4 + "KESTRANE", state::proxied, 28, "192.0.2.7", 40001},
        {"ipv6", header(0x21, 0x21, ipv6_block("2001:db8:7::9", 5)), state::proxied, 52,
         "2001:db8:7::9", 5},
        {"ipv4 with extensions after the addresses",
         header(0x21, 0x11, ipv4_block("198.51.100.2", 1) + tlv), state::proxied, 34,
         "198.51.100.2", 1},
        {"local: the balancer's health check", header(0x20, 0x00, ""), state::local, 16, ""},
        {"local with addresses", header(0x20, 0x11, ipv4_block("192.0.2.7", 1)), state::local, 28,
         ""},
        {"nothing yet", "", state::incomplete, 16, ""},
        {"part of the signature", signature.substr(0, 7), state::incomplete, 16, ""},
        {"fixed part short of one byte", v4.substr(0, 15), state::incomplete, 16, ""},
        {"address block still coming", v4.substr(0, 20), state::incomplete, 28, ""},
        {"a client's own first byte", "K", state::invalid, 0, "no PROXY header"},
        {"signature wrong in its last byte", signature.substr(0, 11) + "X", state::invalid, 0,
         "no PROXY header"},
        {"version 1 text header", "PROXY TCP4 192.0.2.7 10.0.0.1 1 667\r\n", state::invalid, 0,
         "version 1"},
        {"binary version 1", header(0x11, 0x11, ipv4_block("192.0.2.7", 1)), state::invalid, 0,
         "version 1"},
        {"unknown command", header(0x22, 0x11, ipv4_block("192.0.2.7", 1)), state::invalid, 0,
         "unknown command"},
        {"UDP", header(0x21, 0x12, ipv4_block("192.0.2.7", 1)), state::invalid, 0,
         "other than TCP"},
        {"unix socket addresses", header(0x21, 0x31, std::string(216, '\0')), state::invalid, 0,
         "without an IP address"},
        {"unspecified family", header(0x21, 0x01, ""), state::invalid, 0, "without an IP address"},
        {"ipv4 block too short", header(0x21, 0x11, std::string(4, '\0')), state::invalid, 0,
         "short IPv4"},
        {"ipv6 block too short", header(0x21, 0x21, std::string(12, '\0')), state::invalid, 0,
         "short IPv6"},
        // Judged from the length field, before any of the block is read.
        {"block longer than any balancer sends", header(0x21, 0x11, "").substr(0, 14) + "\xff\xff",
         state::invalid, 0, "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const proxy_parse p = parse_proxy_header(c.bytes);
        ASSERT_EQ(p.status, c.status) << p.error;
        switch (c.status) {
        case state::incomplete:
            EXPECT_EQ(p.needed, c.length_or_needed);
            break;
        case state::invalid:
            EXPECT_NE(p.error.find(c.address), std::string::npos) << p.error;
            break;
        case state::proxied:
            EXPECT_EQ(p.address, c.address);
            EXPECT_EQ(p.port, c.port);
            [[fallthrough]];
        case state::local:
            EXPECT_EQ(p.length, c.length_or_needed);
            break;
        }
    }
}

TEST(proxy_header, proxy_from_takes_numeric_addresses_only) {
    EXPECT_EQ(kestrane::service::parse_proxy_from("127.0.0.1,::1,2001:DB8:0::5"),
              (std::vector<std::string>{"127.0.0.1", "::1", "2001:db8::5"}));
    for (const char* bad : {"", "lb.example", "127.0.0.1,", "10.0.0.0/8", "127.0.0.1:80"})
        EXPECT_THROW(kestrane::service::parse_proxy_from(bad), std::runtime_error) << bad;
}

// A balancer at 127.0.0.1 stands in front; 127.0.0.2 is a client of its own.
TEST_F(service_test, proxy_header_is_read_only_from_the_balancer_and_names_the_client) {
    auto service = serve({"--proxy-from", "127.0.0.1"});
    const std::string filing = "proxied\r\n";
    {
        line_peer peer(connect_loopback(service->port(), "127.0.0.1"));
        peer.send(header(0x21, 0x11, ipv4_block("192.0.2.7", 40001)));
        open(peer);
        peer.send(wire_form(
            client.encrypt_to(service_user, upload_request("IRS1", "F100", password, filing))));
        EXPECT_EQ(peer.read_line().rfind("ACCEPTED ", 0), 0u);
    }
    EXPECT_TRUE(wait_for_text(dir / "service.log", "peer=192.0.2.7:40001 request=upload"));

    // The header arriving a byte at a time is still one header.
    {
        line_peer peer(connect_loopback(service->port(), "127.0.0.1"));
        for (const char c : header(0x21, 0x11, ipv4_block("192.0.2.8", 2))) peer.send({&c, 1});
        EXPECT_EQ(peer.read_line(), "KESTRANE: " + service_user);
    }
    // The balancer's health check gets the greeting.
    {
        line_peer peer(connect_loopback(service->port(), "127.0.0.1"));
        peer.send(header(0x20, 0x00, ""));
        EXPECT_EQ(peer.read_line(), "KESTRANE: " + service_user);
    }
    // From the balancer without a header, or with a forged version 1 line:
    // dropped before the greeting.
    struct refused {
        std::string bytes;
        const char* logged;
    };
    for (const refused& r : {refused{"KESTRANE\r\n", "no PROXY header from a balancer"},
                             refused{"PROXY TCP4 6.6.6.6 10.0.0.1 1 667\r\n", "version 1"}}) {
        line_peer peer(connect_loopback(service->port(), "127.0.0.1"));
        peer.send(r.bytes);
        EXPECT_TRUE(peer.closed_within(20s)) << r.logged;
        EXPECT_TRUE(wait_for_text(dir / "service.log", r.logged));
    }
    // Another address is a client's own: a header it sends is no header but
    // the start of its request, and names nobody.
    {
        line_peer peer(connect_loopback(service->port(), "127.0.0.2"));
        peer.send(header(0x21, 0x11, ipv4_block("192.0.2.66", 1)));
        open(peer);
        peer.send(wire_form(
            client.encrypt_to(service_user, upload_request("IRS1", "F100", password, "x\r\n"))));
        EXPECT_EQ(peer.read_line().rfind("REFUSED: ", 0), 0u);
    }
    EXPECT_TRUE(wait_for_text(dir / "service.log", "peer=127.0.0.2:"));
    EXPECT_EQ(log().find("192.0.2.66"), std::string::npos);
    // The health check that hung up after the greeting left no line.
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.find("peer=127.0.0.1:") != std::string::npos &&
                     line.find("client gone") != std::string::npos)
            << line;
}

// Behind a balancer every limit counts the address its header names, not the
// balancer's: guesses from one filer's address lock that filer there only,
// and one address's idle connections fill its own share of the waiting room.
// Counted by the balancer's address instead, the genuine filer of each row
// would be turned away with the guesser.
TEST_F(service_test, the_throttle_and_the_per_address_limits_count_the_address_in_the_header) {
    auto service = serve({"--proxy-from", "127.0.0.1", "--max-per-address", "2"});
    auto through_balancer = [&](const char* client_address, const std::string& pw) {
        line_peer peer(connect_loopback(service->port(), "127.0.0.1"));
        peer.send(header(0x21, 0x11, ipv4_block(client_address, 40000)));
        open(peer);
        peer.send(wire_form(
            client.encrypt_to(service_user, upload_request("IRS1", "F100", pw, "t\r\n"))));
        return peer.read_line();
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(through_balancer("192.0.2.66", "guess " + std::to_string(i)),
                  "REFUSED: unknown filer or wrong password");
    EXPECT_EQ(through_balancer("192.0.2.66", password).rfind("REFUSED: too many attempts", 0), 0u);
    EXPECT_EQ(through_balancer("192.0.2.7", password).rfind("ACCEPTED ", 0), 0u);
    std::string locks;
    ASSERT_EQ(command({"locks"}, {}, &locks), 0);
    EXPECT_NE(locks.find("192.0.2.66"), std::string::npos) << locks;
    EXPECT_EQ(locks.find("127.0.0.1"), std::string::npos) << locks;

    // With one conversation at a time for an address, two of 192.0.2.66
    // that stop part way hold one worker and one place in the queue; another
    // address behind the same balancer is served by the second worker.
    service.reset();
    service = serve({"--proxy-from", "127.0.0.1", "--max-clients", "2", "--max-per-address", "1"});
    const std::string stalled = wire_form(client.encrypt_to(
        service_user, upload_request("IRS1", "F100", password, random_lines(1000000))));
    std::vector<std::unique_ptr<line_peer>> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(std::make_unique<line_peer>(connect_loopback(service->port(), "127.0.0.1")));
        slow.back()->send(header(0x21, 0x11, ipv4_block("192.0.2.66", 41000 + i)));
        open(*slow.back());
        slow.back()->send(std::string_view(stalled).substr(0, 200000));
    }
    EXPECT_EQ(through_balancer("192.0.2.8", password).rfind("ACCEPTED ", 0), 0u);
}

// A balancer that opens connections and sends nothing holds no worker: the
// header is awaited beside the workers, for a bounded time.
TEST_F(service_test, silent_balancer_connections_hold_no_worker) {
    auto service = serve({"--proxy-from", "127.0.0.1", "--max-clients", "1"});
    std::vector<std::unique_ptr<line_peer>> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(
            std::make_unique<line_peer>(connect_loopback(service->port(), "127.0.0.1")));
    line_peer peer(connect_loopback(service->port(), "127.0.0.2"));
    open(peer);
    peer.send(wire_form(
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password, "y\r\n"))));
    EXPECT_EQ(peer.read_line().rfind("ACCEPTED ", 0), 0u);
}

} // namespace
} // namespace kestrane::test
