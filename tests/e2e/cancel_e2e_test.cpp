// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A cancel against the real service through a slow line: what the client
// still had queued never reaches the service, and the journal tells a cancel
// before the request left from one after it.
#include "e2e_fixture.h"
#include "loopback_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrane;
using namespace kestrane::test;
using clock_type = std::chrono::steady_clock;

// One connection relayed to the service: the client's bytes go on at `rate`
// bytes a second (0: as they come) through a small receive window, so that
// what the relay has not taken waits in the client's own send queue; the
// service's opening goes back to the client, its answer to the request
// never does. The relay notes when it
// sees the client's end, and how much it had passed on by then.
class slow_relay {
  public:
    slow_relay(int service_port, std::size_t rate) : rate_(rate) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 16 * 1024; // set before listen, so that accepted sockets have it
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, service_port] { run(service_port); });
    }
    ~slow_relay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::size_t forwarded() const { return forwarded_; }
    bool ended() const { return ended_; }
    std::size_t forwarded_at_end() const { return forwarded_at_end_; }

  private:
    void run(int service_port) {
        pollfd waiting{listener_, POLLIN, 0};
        while (!stop_ && ::poll(&waiting, 1, 100) <= 0) {
        }
        if (stop_) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int service = connect_to_loopback(service_port);
        const auto started = clock_type::now();
        char buffer[16384];
        std::string tail; // the last two bytes passed on
        bool request_ended = false;
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN | POLLRDHUP, 0}, {service, POLLIN, 0}};
            ::poll(p, 2, 10);
            if (p[1].revents & POLLIN) {
                // The opening goes back to the client; what answers the
                // request is kept.
                const ssize_t n = ::read(service, buffer, sizeof buffer);
                if (n > 0 && !request_ended)
                    send_all(client, std::string(buffer, static_cast<std::size_t>(n)));
            }
            // The client's end shows at once, whatever waits in the window.
            if (p[0].revents & (POLLERR | POLLHUP | POLLRDHUP)) {
                forwarded_at_end_ = forwarded_.load();
                ended_ = true;
                break;
            }
            if (!(p[0].revents & POLLIN)) continue;
            std::size_t budget = sizeof buffer;
            if (rate_ != 0) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    clock_type::now() - started)
                                    .count();
                const std::size_t allowed = rate_ * static_cast<std::size_t>(ms) / 1000;
                budget = std::min(budget, allowed > forwarded_ ? allowed - forwarded_ : 0);
            }
            if (budget == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            const ssize_t n = ::read(client, buffer, budget);
            if (n <= 0) continue; // the end shows in the next poll
            const std::string bytes(buffer, static_cast<std::size_t>(n));
            send_all(service, bytes);
            forwarded_ += bytes.size();
            tail += bytes;
            if (tail.size() > 2) tail.erase(0, tail.size() - 2);
            request_ended = request_ended || tail == "\x1a\n";
        }
        ::close(service); // a request cut short: the service drops it
        ::close(client);
    }
    static int connect_to_loopback(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    }

    std::size_t rate_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> forwarded_{0};
    std::atomic<bool> ended_{false};
    std::size_t forwarded_at_end_ = 0;
    std::thread thread_;
};

// Sees the transcript's lines as the library reports them, from any thread.
struct transcript_watch {
    static inline std::atomic<bool> waiting{false};
    static inline kestrane_text_hook forward = nullptr;
    static void on_message(const char* text) {
        if (std::string(text) == "    Waiting for server response...") waiting = true;
        forward(text);
    }
    static void arm() {
        waiting = false;
        if (INI.message_callback != on_message) forward = INI.message_callback;
        INI.message_callback = on_message;
    }
};

class cancel_e2e : public e2e_test {
  protected:
    // A filing of about 1 MB of random letters: it hardly compresses.
    fs::path big_filing() {
        std::mt19937 random(7);
        std::string text;
        while (text.size() < 1024 * 1024) {
            for (int i = 0; i < 72; ++i) text += static_cast<char>('a' + random() % 26);
            text += '\n';
        }
        return sb().write("big.pdp", text);
    }
    std::string service_port() const {
        const std::string host = INI.TCPHost;
        return host.substr(host.rfind(':') + 1);
    }
    std::size_t stored_filings() const {
        std::size_t count = 0;
        for (const auto& f : files_under(service->inbox())) count += f.extension() == ".pdp";
        return count;
    }
    // Runs the upload and calls kestrane_cancel from another thread once
    // `ready` holds (checked for up to 30 s); returns the upload's result.
    int16_t upload_cancelled_when(const fs::path& filing, const std::function<bool()>& ready) {
        std::atomic<bool> done{false};
        std::thread canceller([&] {
            const auto give_up = clock_type::now() + std::chrono::seconds(30);
            while (!done && !ready() && clock_type::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (clock_type::now() >= give_up) ADD_FAILURE() << "the moment to cancel never came";
            kestrane_cancel();
        });
        // Not checked(): the relay's own sockets, in this process, close
        // when it sees the end, which may come a moment after the return.
        initialize_parameter(FILERPASSWD, filer_password.c_str());
        const int16_t result = upload_file(filing.c_str(), nullptr, nullptr);
        done = true;
        canceller.join();
        return result;
    }
};

TEST_F(cancel_e2e, a_cancel_while_the_request_is_queued_delivers_nothing_more) {
    serve(line_kind::tcp);
    const std::string port = service_port();
    slow_relay relay(std::stoi(port), 50 * 1024);
    initialize_parameter(TCPHOST, ("127.0.0.1:" + std::to_string(relay.port())).c_str());
    transcript_watch::arm();
    const auto filing = big_filing();
    // Well under way: the rest of the request waits in the client's queue.
    std::size_t forwarded_at_cancel = 0;
    const int16_t result = upload_cancelled_when(filing, [&] {
        forwarded_at_cancel = relay.forwarded();
        return forwarded_at_cancel >= 64 * 1024;
    });
    EXPECT_EQ(result, KESTRANE_STOPPED);
    ASSERT_TRUE(wait_until([&] { return relay.ended(); })) << "the relay never saw the line end";
    // The relay saw the end before it had passed on what the client had
    // queued, and within a second of the cancel: it passes on no more than
    // its rate allows, and it passed on less than one second's worth after
    // the cancel.
    EXPECT_LT(relay.forwarded_at_end(), 256u * 1024);
    EXPECT_LT(relay.forwarded_at_end() - forwarded_at_cancel, 50u * 1024);
    EXPECT_FALSE(transcript_watch::waiting) << "said it waited for the verdict while sending";
    // The progress counted what had left, not what waited in the queue: by
    // the cancel the client had queued about all of the request, while
    // little of it had left.
    long shown = 0;
    for (const auto& count : captured::progress)
        if (count != "<end>") shown = std::max(shown, std::stol(count));
    EXPECT_LT(shown, static_cast<long>(fs::file_size(filing) / 2));
    EXPECT_TRUE(transcript_has("        The request had not left in full: nothing was filed"));
    EXPECT_EQ(newest_state(), "cancelled");
    ASSERT_TRUE(wait_for_text(service->dir() / "service.log", "result=\"dropped"));
    EXPECT_EQ(stored_filings(), 0u);
}

TEST_F(cancel_e2e, a_cancel_after_the_request_left_is_unknown_and_a_resend_gets_the_first_receipt) {
    serve(line_kind::tcp);
    const std::string direct = INI.TCPHost;
    auto relay = std::make_unique<slow_relay>(std::stoi(service_port()), 0);
    initialize_parameter(TCPHOST, ("127.0.0.1:" + std::to_string(relay->port())).c_str());
    transcript_watch::arm();
    const auto filing = sb().write("q4.pdp", "quarterly\n");
    const fs::path log = service->dir() / "service.log";
    // The service has the request and answers; the relay keeps the answer.
    const int16_t result = upload_cancelled_when(filing, [&] {
        return transcript_watch::waiting &&
               wait_for_text(log, "accepted", std::chrono::milliseconds(30));
    });
    EXPECT_EQ(result, KESTRANE_STOPPED) << ::testing::PrintToString(captured::messages);
    EXPECT_TRUE(transcript_has("        The request had left in full before the cancel: the "
                               "agency may have the filing (journal state unknown); sending it "
                               "again is safe with services that recognise repeated filings"))
        << ::testing::PrintToString(captured::messages);
    EXPECT_EQ(newest_state(), "unknown");
    ASSERT_EQ(stored_filings(), 1u);

    // Gone before the re-send, so that its sockets do not count as the client's.
    relay.reset();
    initialize_parameter(TCPHOST, direct.c_str());
    captured::clear();
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    const auto stored = files_under(service->inbox());
    EXPECT_EQ(stored_filings(), 1u);
    EXPECT_TRUE(wait_for_text(log, "duplicate of " + verdict().substr(9)));
    for (const auto& f : stored)
        if (f.extension() == ".pdp") {
            EXPECT_EQ(verdict(), "ACCEPTED " + f.stem().string());
        }
}

} // namespace
