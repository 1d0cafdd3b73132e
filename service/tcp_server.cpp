// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "tcp_server.h"

#include "connection_queue.h"
#include "proxy_header.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrane::service {

listen_address parse_listen_address(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        throw std::runtime_error("--listen wants ADDR:PORT, not \"" + text + "\"");
    listen_address a{text.substr(0, colon), text.substr(colon + 1)};
    if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']')
        a.host = a.host.substr(1, a.host.size() - 2);
    bool digits = a.port.size() <= 5;
    for (const char c : a.port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoul(a.port) > 65535)
        throw std::runtime_error("--listen: bad port \"" + a.port + "\"");
    return a;
}

std::string client_address(const sockaddr* peer) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (peer->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text,
                    sizeof text);
        return text;
    }
    if (peer->sa_family != AF_INET6) return text;
    in6_addr a = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        return text;
    }
    std::fill(a.s6_addr + 8, a.s6_addr + 16, 0);
    ::inet_ntop(AF_INET6, &a, text, sizeof text);
    return std::string(text) + "/64";
}

std::vector<std::string> parse_proxy_from(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        in6_addr v6{};
        in_addr v4{};
        char canonical[INET6_ADDRSTRLEN] = {};
        if (::inet_pton(AF_INET, item.c_str(), &v4) == 1)
            ::inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
        else if (::inet_pton(AF_INET6, item.c_str(), &v6) == 1)
            ::inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
        else
            throw std::runtime_error("--proxy-from wants numeric addresses, not \"" + item + "\"");
        out.emplace_back(canonical);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

namespace {

struct endpoint {
    std::string host;
    std::string text;  // "HOST:PORT", "[HOST]:PORT"
    std::string exact; // the address alone, an IPv4 one also when mapped into IPv6
};

endpoint describe(const sockaddr* sa) {
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(sa, sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host,
                  sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    bool v6 = sa->sa_family == AF_INET6;
    std::string exact = host;
    if (v6 && IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)) {
        exact = client_address(sa);
        v6 = false;
    }
    return {client_address(sa), (v6 ? "[" : "") + exact + (v6 ? "]:" : ":") + port, exact};
}

// The client a PROXY header names, as describe() gives a peer.
endpoint named_client(const proxy_parse& p) {
    sockaddr_storage sa{};
    if (p.address.find(':') == std::string::npos) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(p.port));
        ::inet_pton(AF_INET, p.address.c_str(), &v4->sin_addr);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(p.port));
        ::inet_pton(AF_INET6, p.address.c_str(), &v6->sin6_addr);
    }
    return describe(reinterpret_cast<sockaddr*>(&sa));
}

// A connection from a balancer whose PROXY header is still coming in. Its
// bytes are read only up to the header's end, so that the conversation's
// first byte stays in the socket for the worker.
struct pending_header {
    int fd;
    endpoint balancer;
    std::chrono::steady_clock::time_point deadline;
    std::string bytes;
};

void set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void log_dropped(const service_context& ctx, const std::string& peer, const std::string& why) {
    ctx.log->write("peer=" + log_field(peer) +
                   " request=- agency=- filer=- ms=0 result=" + log_quoted("dropped: " + why));
}

int open_listener(const listen_address& address, std::string& bound) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(address.host.empty() ? nullptr : address.host.c_str(),
                                 address.port.c_str(), &hints, &found);
    if (rc != 0) throw std::runtime_error("--listen: " + std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
    std::string last_error = "no address";
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
            bound = describe(reinterpret_cast<sockaddr*>(&local)).text;
            return fd;
        }
        last_error = std::strerror(errno);
        ::close(fd);
    }
    throw std::runtime_error("cannot listen on " + address.host + ":" + address.port + ": " +
                             last_error);
}

// The channels of running conversations, so that the end of the drain time
// can cut them off.
class running_set {
  public:
    void add(channel* c) {
        std::lock_guard lock(mutex_);
        channels_.insert(c);
    }
    void remove(channel* c) {
        std::lock_guard lock(mutex_);
        channels_.erase(c);
    }
    void cut_off_all() {
        std::lock_guard lock(mutex_);
        for (channel* c : channels_) c->cut_off();
    }

  private:
    std::mutex mutex_;
    std::set<channel*> channels_;
};

void serve_worker(const service_context& ctx, connection_queue& queue, running_set& running) {
    while (auto next = queue.next()) {
        {
            channel line(next->fd, true, true, ctx.limits.idle_time,
                         std::chrono::steady_clock::now() + ctx.limits.open_time);
            running.add(&line);
            serve_conversation(line, line_kind::tcp, ctx, next->peer, next->address);
            running.remove(&line);
        }
        queue.finished(next->address);
    }
}

} // namespace

unsigned default_workers() {
    return std::max(8u, std::thread::hardware_concurrency());
}

void serve_tcp(const service_context& ctx, const listen_address& address,
               const tcp_options& options, const std::atomic<bool>& stop) {
    std::string bound;
    const int listener = open_listener(address, bound);
    std::printf("listening on %s\n", bound.c_str());
    std::fflush(stdout);

    // Waiting costs a descriptor and a few bytes: the queue is long, but no
    // one address may fill more than half of it, so that a client elsewhere
    // is still accepted while one address opens connection after connection.
    const std::size_t max_waiting = std::size_t{64} * options.workers;
    connection_queue queue(options.max_per_address, max_waiting, max_waiting / 2);
    running_set running;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < options.workers; ++i)
        workers.emplace_back([&] { serve_worker(ctx, queue, running); });

    // Balancers' connections waiting for their PROXY header; bounded so that
    // a flood of them costs a fixed amount of memory.
    std::vector<pending_header> pending;
    const std::size_t max_pending = max_waiting;
    auto enqueue = [&](int fd, const endpoint& who) {
        waiting_connection c{fd, who.text, who.host};
        if (!queue.push(c)) {
            log_dropped(ctx, who.text, "too many connections waiting from this address");
            ::close(fd);
        }
    };
    auto from_balancer = [&](const endpoint& who) {
        return std::find(options.proxy_from.begin(), options.proxy_from.end(), who.exact) !=
               options.proxy_from.end();
    };
    // Reads what the header still lacks; true once the connection is settled
    // (queued or dropped).
    auto read_header = [&](pending_header& h) {
        const proxy_parse before = parse_proxy_header(h.bytes);
        const std::size_t want =
            before.needed > h.bytes.size() ? before.needed - h.bytes.size() : 1;
        char buffer[proxy_header_max];
        const ssize_t n = ::read(h.fd, buffer, std::min(want, sizeof buffer));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
        if (n <= 0) {
            log_dropped(ctx, h.balancer.text,
                        "balancer's connection closed within its PROXY header");
            ::close(h.fd);
            return true;
        }
        h.bytes.append(buffer, static_cast<std::size_t>(n));
        const proxy_parse p = parse_proxy_header(h.bytes);
        switch (p.status) {
        case proxy_parse::state::incomplete:
            return false;
        case proxy_parse::state::invalid:
            log_dropped(ctx, h.balancer.text, p.error);
            ::close(h.fd);
            return true;
        case proxy_parse::state::local:
            // The balancer's own health check: it gets the greeting.
            set_blocking(h.fd, true);
            enqueue(h.fd, h.balancer);
            return true;
        case proxy_parse::state::proxied:
            set_blocking(h.fd, true);
            enqueue(h.fd, named_client(p));
            return true;
        }
        return true;
    };

    while (!stop) {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(pending, [&](const pending_header& h) {
            if (now < h.deadline) return false;
            log_dropped(ctx, h.balancer.text, "no PROXY header in time");
            ::close(h.fd);
            return true;
        });
        // A full queue leaves connections in the system's accept queue.
        const bool room = queue.has_room() && pending.size() < max_pending;
        std::vector<pollfd> watch;
        if (room) watch.push_back({listener, POLLIN, 0});
        for (const auto& h : pending) watch.push_back({h.fd, POLLIN, 0});
        if (watch.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (::poll(watch.data(), watch.size(), room ? 200 : 20) <= 0) continue;
        std::size_t first_pending = 0;
        if (room) {
            first_pending = 1;
            if (watch[0].revents & POLLIN) {
                sockaddr_storage peer{};
                socklen_t len = sizeof peer;
                const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    const endpoint who = describe(reinterpret_cast<sockaddr*>(&peer));
                    if (from_balancer(who)) {
                        pending.push_back({fd, who, now + options.proxy_wait, {}});
                    } else {
                        set_blocking(fd, true);
                        enqueue(fd, who);
                    }
                }
            }
        }
        // Settled connections leave the list; new ones are looked at next turn.
        std::vector<bool> settled(pending.size(), false);
        for (std::size_t i = first_pending; i < watch.size(); ++i)
            if (watch[i].revents != 0)
                settled[i - first_pending] = read_header(pending[i - first_pending]);
        std::size_t i = 0;
        std::erase_if(pending,
                      [&](const pending_header&) { return i < settled.size() && settled[i++]; });
    }
    for (const auto& h : pending) {
        log_dropped(ctx, h.balancer.text, "the service is stopping");
        ::close(h.fd);
    }
    ::close(listener);

    for (const auto& left : queue.close()) {
        ctx.log->write(
            "peer=" + log_field(left.peer) +
            " request=- agency=- filer=- ms=0 result=\"dropped: the service is stopping\"");
        ::close(left.fd);
    }
    // Running conversations may finish within the drain time; then they are
    // cut off, which ends each at its next read or write.
    std::mutex m;
    std::condition_variable done;
    unsigned ended = 0;
    std::vector<std::thread> joiners;
    for (auto& w : workers)
        joiners.emplace_back([&] {
            w.join();
            std::lock_guard lock(m);
            ++ended;
            done.notify_all();
        });
    {
        std::unique_lock lock(m);
        if (!done.wait_for(lock, options.drain_time, [&] { return ended == workers.size(); })) {
            lock.unlock();
            ctx.log->write("result=\"cutting off the conversations still running\"");
            running.cut_off_all();
        }
    }
    for (auto& j : joiners) j.join();
}

} // namespace kestrane::service
