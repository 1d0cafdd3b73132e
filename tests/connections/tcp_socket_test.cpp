// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// tcp_socket against a real peer on a loopback port.
#include "base/exceptions.h"
#include "connections/tcp_socket.h"
#include "library_fixture.h"
#include "loopback_server.h"

#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <netdb.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrane;
using kestrane::test::captured;
using kestrane::test::loopback_server;

class tcp_socket_test : public kestrane::test::library_test {
  protected:
    static std::string local(int port) { return "127.0.0.1:" + std::to_string(port); }

    // Holds a peer's script until the client stands connected. A reset that
    // overtook the end of the handshake would otherwise show as a failed
    // connect, not as the broken line these cases are about.
    struct connected_gate {
        std::promise<void> opened;
        std::shared_future<void> passed = opened.get_future().share();
        void wait() const { passed.wait_for(std::chrono::seconds(10)); }
        void open() { opened.set_value(); }
    };

    bool reported(const std::string& line) const {
        for (const auto& m : captured::messages)
            if (m == line) return true;
        return false;
    }
};

// A binary body that holds line ends, a CR without LF and the end-of-text
// mark, and is longer than any single receive.
std::string binary_body(std::size_t size) {
    std::string body;
    for (std::size_t i = 0; body.size() < size; ++i) body += static_cast<char>((i * 7) % 256);
    body.replace(0, 6, "\r\n\r\x1a\n");
    return body.substr(0, size);
}

TEST_F(tcp_socket_test, lines_then_a_file_that_ends_with_a_graceful_close) {
    const std::string body = binary_body(700 * 1024);
    std::string from_client;
    loopback_server server([&](int peer) {
        test::send_all(peer, "KESTRANE: svc@agency extra\r\n\r\nOK\r\n" + body);
        from_client = test::read_bytes(peer, 7);
    });
    const auto path = sb().root() / "answer.bin";
    {
        tcp_socket link(local(server.port()).c_str());
        char line[line_limit];
        link.cin(line, line_limit);
        EXPECT_STREQ(line, "KESTRANE: svc@agency extra");
        EXPECT_EQ(link.await_response(), "OK");
        link.sendstr("hello\r\n");
        link.recvfile(path.c_str());
    }
    EXPECT_EQ(from_client, "hello\r\n");
    EXPECT_EQ(test::read_file(path), body) << "the file must start right after the line's LF";
    EXPECT_TRUE(reported("    Connecting to 127.0.0.1:" + std::to_string(server.port())));
    ASSERT_FALSE(captured::progress.empty());
    EXPECT_EQ(captured::progress.back(), "<end>");
    EXPECT_TRUE(captured::boxes.empty());
}

TEST_F(tcp_socket_test, progress_marks_every_hundredth_byte) {
    loopback_server server([](int peer) { test::send_all(peer, std::string(250, 'x')); });
    tcp_socket link(local(server.port()).c_str());
    link.recvfile((sb().root() / "file").c_str());
    EXPECT_EQ(captured::progress, (std::vector<std::string>{"0", "100", "200", "<end>"}));
    EXPECT_EQ(test::read_file(sb().root() / "file"), std::string(250, 'x'));
}

// A destination that cannot be made or written does not stop the transfer:
// the stream is read to its end, and the file's use shows the failure later.
TEST_F(tcp_socket_test, an_unwritable_destination_still_reads_the_stream_to_its_end) {
    for (const std::string& path :
         {(sb().root() / "missing" / "file").string(), std::string("/dev/full")}) {
        captured::clear();
        loopback_server server([](int peer) { test::send_all(peer, std::string(250, 'x')); });
        tcp_socket link(local(server.port()).c_str());
        EXPECT_NO_THROW(link.recvfile(path.c_str())) << path;
        EXPECT_EQ(captured::progress, (std::vector<std::string>{"0", "100", "200", "<end>"}))
            << path;
        EXPECT_TRUE(captured::boxes.empty()) << path;
    }
}

TEST_F(tcp_socket_test, a_reset_mid_line_counts_as_a_closed_line) {
    connected_gate gate;
    loopback_server server([&gate](int peer) {
        gate.wait();
        test::send_all(peer, "half a li");
        test::reset_connection(peer);
    });
    tcp_socket link(local(server.port()).c_str());
    gate.open();
    char line[line_limit];
    EXPECT_THROW(link.cin(line, line_limit), kstn_xcpt_conn_closed);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 10054");
    EXPECT_EQ(captured::boxes[0].text, "Connection reset by peer\r\n[readbyte()]");
}

TEST_F(tcp_socket_test, a_reset_during_a_file_counts_as_a_closed_line) {
    connected_gate gate;
    loopback_server server([&gate](int peer) {
        gate.wait();
        test::send_all(peer, std::string(1000, 'x'));
        test::reset_connection(peer);
    });
    tcp_socket link(local(server.port()).c_str());
    gate.open();
    EXPECT_THROW(link.recvfile((sb().root() / "file").c_str()), kstn_xcpt_conn_closed);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 10054");
}

// Sending to a peer that reset the stream: a closed line, never a SIGPIPE.
TEST_F(tcp_socket_test, sending_to_a_reset_peer_counts_as_a_closed_line) {
    connected_gate gate;
    loopback_server server([&gate](int peer) {
        gate.wait();
        test::reset_connection(peer);
    });
    tcp_socket link(local(server.port()).c_str());
    gate.open();
    // The first send may still leave before the reset arrives; the later ones cannot.
    bool raised = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!raised && std::chrono::steady_clock::now() < give_up) {
        try {
            link.sendstr("REQUEST\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (const kstn_xcpt_conn_closed&) {
            raised = true;
        }
    }
    ASSERT_TRUE(raised);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 10054");
    EXPECT_EQ(captured::boxes[0].text, "Connection reset by peer\r\n[sendstr()]");
}

TEST_F(tcp_socket_test, a_graceful_close_mid_line_is_a_closed_line) {
    loopback_server server([](int peer) { test::send_all(peer, "no line end"); });
    tcp_socket link(local(server.port()).c_str());
    char line[line_limit];
    EXPECT_THROW(link.cin(line, line_limit), kstn_xcpt_conn_closed);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_NE(captured::boxes[0].text.find("[cin()]"), std::string::npos);
}

TEST_F(tcp_socket_test, a_refused_connect_shows_10061_and_raises_closed) {
    const int port = test::unused_port();
    EXPECT_THROW(tcp_socket(local(port).c_str()), kstn_xcpt_conn_closed);
    EXPECT_TRUE(reported("    Connecting to 127.0.0.1:" + std::to_string(port)));
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 10061");
    EXPECT_EQ(captured::boxes[0].text, "Connection refused\r\n[tcp_socket()]");
}

TEST_F(tcp_socket_test, an_unresolvable_host_shows_11001_and_raises_closed) {
    // An empty label: the resolver rejects the name without asking a server.
    EXPECT_THROW(tcp_socket("host..invalid"), kstn_xcpt_conn_closed);
    EXPECT_TRUE(reported("    Connecting to host..invalid:667"));
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 11001");
    EXPECT_EQ(captured::boxes[0].text, "Host not found\r\n[tcp_socket()]");
}

TEST_F(tcp_socket_test, an_ipv6_literal_with_a_port) {
    loopback_server server([](int peer) { test::send_all(peer, "v6\n"); }, AF_INET6);
    if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    const std::string host = "[::1]:" + std::to_string(server.port());
    tcp_socket link(host.c_str());
    char line[16];
    link.cin(line, sizeof line);
    EXPECT_STREQ(line, "v6");
    EXPECT_TRUE(reported("    Connecting to " + host));
}

TEST_F(tcp_socket_test, a_port_that_is_no_port_fails_before_connecting) {
    for (const char* host :
         {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "localhost:http", "[::1", "[::1]x"}) {
        captured::clear();
        EXPECT_THROW(tcp_socket{host}, kstn_xcpt_conn_closed) << host;
        ASSERT_EQ(captured::boxes.size(), 1u) << host;
        EXPECT_EQ(captured::boxes[0].caption, "ERROR 10022") << host;
        for (const auto& m : captured::messages)
            EXPECT_EQ(m.find("Connecting to"), std::string::npos) << host;
    }
}

// Which port is used: one in the host text wins over the services database,
// which wins over the default. The connects are refused; the report shows it.
TEST_F(tcp_socket_test, the_port_used_is_the_one_reported) {
    servent* discard = ::getservbyname("discard", "tcp");
    if (discard == nullptr) GTEST_SKIP() << "no services database entry for discard";
    const int listed = ntohs(static_cast<uint16_t>(discard->s_port));
    const int free_port = test::unused_port();
    struct row {
        std::string host;
        const char* service;
        int default_port;
        int shown;
    };
    for (const row& r : {row{"127.0.0.1", "discard", free_port, listed},
                         row{"127.0.0.1", "no-such-service-here", free_port, free_port},
                         row{local(free_port), "discard", 1, free_port}}) {
        captured::clear();
        EXPECT_THROW(tcp_socket(r.host.c_str(), r.service, r.default_port), kstn_xcpt_conn_closed);
        EXPECT_TRUE(reported("    Connecting to 127.0.0.1:" + std::to_string(r.shown)))
            << r.host << " " << r.service;
    }
}

// Two refused connections in a fresh process: 0 when the start-up report came
// once, first, at step level.
int start_up_reported_once(const std::string& host) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            tcp_socket link(host.c_str());
        } catch (const kstn_xcpt_conn_closed&) {
        }
    }
    const auto& m = captured::messages;
    const std::string connecting = "    Connecting to " + host;
    const bool once = m.size() == 3 && m[0].rfind("    POSIX sockets on ", 0) == 0 &&
                      m[1] == connecting && m[2] == connecting;
    return once ? 0 : 1;
}

// The socket layer starts once per process, so the check runs in a fresh one.
TEST_F(tcp_socket_test, the_socket_layer_reports_its_start_up_once_per_process) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string host = local(test::unused_port());
    EXPECT_EXIT(std::exit(start_up_reported_once(host)), ::testing::ExitedWithCode(0), "");
}

// Deleting after a failure closes nothing twice: a descriptor opened after the
// failure (which may reuse the socket's number) survives the delete.
TEST_F(tcp_socket_test, deleting_after_a_failure_closes_nothing_twice) {
    const int before = test::open_descriptor_count();
    {
        loopback_server server([](int peer) { test::send_all(peer, "x"); });
        std::unique_ptr<connection> link =
            std::make_unique<tcp_socket>(local(server.port()).c_str());
        char line[8];
        EXPECT_THROW(link->cin(line, sizeof line), kstn_xcpt_conn_closed);
        const int bystander = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(bystander, 0);
        link.reset();
        EXPECT_EQ(::fcntl(bystander, F_GETFD), FD_CLOEXEC) << "the delete closed a stranger";
        ::close(bystander);
        EXPECT_THROW(tcp_socket(local(test::unused_port()).c_str()), kstn_xcpt_conn_closed);
    }
    EXPECT_EQ(test::open_descriptor_count(), before);
}

} // namespace
