// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Time limits and cancelling on both transports: every wait of a connection
// ends when the peer stays silent too long (ERROR 10060, a closed line) or
// when the transfer is cancelled (the line closed, nothing shown).
#include "base/exceptions.h"
#include "connections/com_modem.h"
#include "connections/tcp_socket.h"
#include "library_fixture.h"
#include "loopback_server.h"
#include "modem_emulator.h"
#include "platform/interruption.h"

#include "wait.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrane;
using kestrane::test::captured;
using kestrane::test::loopback_server;

std::string local(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// What a connection waits for in each case, with the tag its box carries.
struct wait_case {
    const char* name;
    const char* tag;
    std::function<void(connection&, const std::string& scratch)> wait;
};

const wait_case waits[] = {
    {"a line", "[readbyte()]",
     [](connection& link, const std::string&) {
         char line[line_limit];
         link.cin(line, line_limit);
     }},
    {"a file", "[recvfile()]",
     [](connection& link, const std::string& scratch) { link.recvfile(scratch.c_str()); }},
    // More than the socket buffers hold, to a peer that reads nothing.
    {"room to send", "[sendstr()]",
     [](connection& link, const std::string&) {
         link.sendstr(std::string(64 * 1024 * 1024, 'x').c_str());
     }},
};

// A service that accepts and then neither says nor reads anything until the
// test is done with it.
class silent_service {
  public:
    ~silent_service() { done_ = true; }
    int port() const { return server_.port(); }

  private:
    std::atomic<bool> done_{false};
    loopback_server server_{[this](int) {
        for (int i = 0; i < 6000 && !done_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }};
};

// Cancels from another thread, or from a signal handler on the waiting
// thread, once the wait has begun.
enum class canceller { thread, signal_handler };

void on_signal(int) {
    kestrane_cancel();
}

// Whether thread `task` of this process is in a poll call now (the system
// call it is in, as the kernel shows it).
bool in_poll(pid_t task) {
    std::ifstream shown("/proc/self/task/" + std::to_string(task) + "/syscall");
    long number = -1;
    shown >> number;
    return number == SYS_poll || number == SYS_ppoll;
}

class limits_test : public kestrane::test::library_test {
  protected:
    void SetUp() override {
        library_test::SetUp();
        platform::clear_cancel();
    }
    void TearDown() override {
        if (helper_.joinable()) helper_.join();
        std::signal(SIGUSR1, SIG_DFL);
        platform::clear_cancel();
        library_test::TearDown();
    }
    // Cancels once this thread waits in poll (and `ready` holds): the wait
    // under test has begun, however long the way to it took.
    void cancel_once_waiting(
        canceller by, std::function<bool()> ready = [] { return true; }) {
        const pthread_t waiting = ::pthread_self();
        const pid_t waiting_task = ::gettid();
        if (by == canceller::signal_handler) std::signal(SIGUSR1, on_signal);
        helper_ = std::thread([by, waiting, waiting_task, ready] {
            (void)test::wait_until([&] { return ready() && in_poll(waiting_task); });
            if (by == canceller::thread)
                kestrane_cancel();
            else
                ::pthread_kill(waiting, SIGUSR1);
        });
    }
    std::string scratch() const { return (sb_root() / "received").string(); }
    std::filesystem::path sb_root() const { return const_cast<limits_test*>(this)->sb().root(); }

    std::thread helper_;
};

TEST_F(limits_test, a_silent_service_times_out_every_wait_with_10060) {
    for (const wait_case& c : waits) {
        captured::clear();
        silent_service server;
        tcp_socket link(local(server.port()).c_str());
        link.set_idle_limit(300);
        EXPECT_THROW(c.wait(link, scratch()), kstn_xcpt_conn_closed) << c.name;
        ASSERT_EQ(captured::boxes.size(), 1u) << c.name;
        EXPECT_EQ(captured::boxes[0].caption, "ERROR 10060") << c.name;
        EXPECT_EQ(captured::boxes[0].text, std::string("Connection timed out\r\n") + c.tag)
            << c.name;
    }
}

TEST_F(limits_test, cancelling_ends_every_wait_without_a_box) {
    for (const canceller by : {canceller::thread, canceller::signal_handler}) {
        for (const wait_case& c : waits) {
            captured::clear();
            platform::clear_cancel();
            silent_service server;
            tcp_socket link(local(server.port()).c_str());
            // A long limit, so that a cancel that is not noticed shows as a time-out.
            link.set_idle_limit(30000);
            cancel_once_waiting(by);
            EXPECT_THROW(c.wait(link, scratch()), kstn_xcpt_cancelled) << c.name;
            helper_.join();
            EXPECT_TRUE(captured::boxes.empty()) << c.name;
            // The line is closed: the next use fails at once instead of waiting.
            EXPECT_THROW(link.sendstr("x"), kstn_xcpt_conn) << c.name;
        }
    }
}

// A listener whose accept queue is full drops further SYNs, as a host behind
// a silent firewall does.
class full_listener {
  public:
    full_listener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Fill the queue; the kernel admits backlog + 1 connections.
        for (int& filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        }
        // Full once the first filler stands connected; the others' SYNs are dropped.
        const bool full = kestrane::test::wait_until([this] {
            pollfd first{fillers_[0], POLLOUT, 0};
            return ::poll(&first, 1, 0) == 1 && (first.revents & POLLOUT) != 0;
        });
        EXPECT_TRUE(full) << "the accept queue never filled";
    }
    ~full_listener() {
        for (int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    int fillers_[3] = {-1, -1, -1};
};

TEST_F(limits_test, a_connect_that_gets_no_answer_times_out_with_10060) {
    full_listener host;
    EXPECT_THROW(tcp_socket(local(host.port()).c_str(), "kestrane", 667, 300),
                 kstn_xcpt_conn_closed);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 10060");
    EXPECT_EQ(captured::boxes[0].text, "Connection timed out\r\n[tcp_socket()]");
}

TEST_F(limits_test, cancelling_a_connect_shows_nothing) {
    full_listener host;
    cancel_once_waiting(canceller::thread);
    EXPECT_THROW(tcp_socket(local(host.port()).c_str(), "kestrane", 667, 30000),
                 kstn_xcpt_cancelled);
    EXPECT_TRUE(captured::boxes.empty());
}

// The modem line: the connect limit bounds the dialing, the idle limit
// counts from the CONNECT.
constexpr const char* mode = "baud=19200 parity=n data=8 stop=1";

class modem_limits_test : public limits_test {
  protected:
    std::unique_ptr<test::modem_emulator> line(std::vector<test::modem_exchange> script) {
        auto modem = std::make_unique<test::modem_emulator>(std::move(script));
        sb().setenv("KESTRANE_COM3", modem->device().c_str());
        return modem;
    }
};

const test::modem_exchange no_carrier_yet = {"ATDT5551234\r", "ATDT5551234\r\r\nOK\r\n"};
const test::modem_exchange connected = {"ATDT5551234\r",
                                        "ATDT5551234\r\r\nOK\r\n\r\nCONNECT 19200\r\n"};

TEST_F(modem_limits_test, dialing_is_bounded_by_the_connect_limit) {
    auto modem = line({no_carrier_yet});
    EXPECT_THROW(com_modem("ATDT5551234", mode, 3, 300), kstn_xcpt_conn_closed);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 10060");
    EXPECT_TRUE(modem->wait_for_hang_up(30000));
}

TEST_F(modem_limits_test, after_the_connect_the_idle_limit_counts) {
    auto modem = line({connected});
    // The connect limit is far shorter than the silence that follows: only
    // the idle limit may end the wait for the service's line.
    com_modem link("ATDT5551234", mode, 3, 100);
    link.set_idle_limit(600);
    char buffer[line_limit];
    EXPECT_THROW(link.cin(buffer, line_limit), kstn_xcpt_conn_closed);
    ASSERT_EQ(captured::boxes.size(), 1u);
    EXPECT_EQ(captured::boxes[0].caption, "ERROR 10060");
    EXPECT_TRUE(modem->wait_for_hang_up(30000));
}

TEST_F(modem_limits_test, cancelling_hangs_the_modem_up) {
    for (const bool dialing : {true, false}) {
        captured::clear();
        platform::clear_cancel();
        auto modem = line({dialing ? no_carrier_yet : connected});
        // Once the modem has said what it says: dialing, or connected.
        cancel_once_waiting(canceller::thread, [&] { return modem->script_matched(); });
        EXPECT_THROW(
            {
                com_modem link("ATDT5551234", mode, 3, 30000);
                link.set_idle_limit(30000);
                char buffer[line_limit];
                link.cin(buffer, line_limit);
            },
            kstn_xcpt_cancelled)
            << (dialing ? "dialing" : "connected");
        helper_.join();
        EXPECT_TRUE(modem->wait_for_hang_up(30000));
        EXPECT_TRUE(captured::boxes.empty());
    }
}

} // namespace
