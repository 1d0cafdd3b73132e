// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "tcp_server.h"

#include "connection_queue.h"
#include "preauth_loop.h"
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

// Runs the TCP side of a service: address parsing and naming, the listener, and the hand-over from
// the event loop to worker threads. serve_tcp binds, starts the workers, then runs the loop in its
// own thread; the loop pushes connections into the queue, and the workers take them out and hold
// the conversations. The queue and the set of running channels are shared by these threads and
// live in serve_tcp's frame, so the workers are joined before it returns. Once the loop ends, the
// queue is finished, the workers get until the drain end, and then their channels are cut off.
listen_address parse_listen_address(const std::string& text) {
    // The last colon divides host from port, so the colons inside "[::1]:667" stay with the host,
    // which loses its brackets below: host "::1", port "667".
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        throw std::runtime_error("--listen wants ADDR:PORT, not \"" + text + "\"");
    listen_address a{text.substr(0, colon), text.substr(colon + 1)};
    if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']')
        a.host = a.host.substr(1, a.host.size() - 2);
    // At most five digits get as far as std::stoul, so it neither meets a letter nor overflows.
    // "99999" passes this test and fails the 65535 limit; port 0 is accepted.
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
    // The mapped form keeps the IPv4 address in its last four bytes, hence the start at byte 12.
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        ::inet_ntop(AF_INET, &a.s6_addr[12], text, sizeof text);
        return text;
    }
    // Clears the last 8 of the 16 bytes, the host half: 1:2:3:4:5:6:7:8 becomes "1:2:3:4::/64".
    std::fill(a.s6_addr + 8, a.s6_addr + 16, 0);
    ::inet_ntop(AF_INET6, &a, text, sizeof text);
    return std::string(text) + "/64";
}

std::vector<std::string> parse_proxy_from(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // With `<=` an empty text, or one that ends in a comma, still yields a last empty item;
    // inet_pton rejects it, so both throw.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        in6_addr v6{};
        in_addr v4{};
        char canonical[INET6_ADDRSTRLEN] = {};
        // Going to binary and back gives each address one spelling: "0:0:0:0:0:0:0:1" becomes
        // "::1".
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
    // A mapped address is shown as plain IPv4; clearing `v6` also drops the brackets, which only
    // an IPv6 host needs to keep its colons apart from the port's.
    if (v6 && IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr)) {
        exact = client_address(sa);
        v6 = false;
    }
    return {client_address(sa), (v6 ? "[" : "") + exact + (v6 ? "]:" : ":") + port, exact};
}

// The client a PROXY header names, as describe() gives a peer.
endpoint named_client(const proxy_parse& p) {
    sockaddr_storage sa{};
    // Only an IPv6 text holds a colon, so its presence picks the family. The storage is large
    // enough and aligned for either form.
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

int open_listener(const listen_address& address, std::string& bound) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // An empty host becomes a null node, which together with AI_PASSIVE asks for the wildcard
    // addresses.
    const int rc = ::getaddrinfo(address.host.empty() ? nullptr : address.host.c_str(),
                                 address.port.c_str(), &hints, &found);
    if (rc != 0) throw std::runtime_error("--listen: " + std::string(::gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
    std::string last_error = "no address";
    // The first address that can be bound and listened on wins and the rest are not tried. When
    // all fail, the error tells the reason of the latest bind or listen failure.
    for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // "[::]" takes IPv4 clients too, whatever the system's default.
        const int off = 0;
        if (ai->ai_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
            bound = describe(reinterpret_cast<sockaddr*>(&local)).text;
            return fd;
        }
        // errno is read before close(), which may overwrite it.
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
    // The mutex is held for the whole walk. A worker destroys its channel only after remove() has
    // returned, so no pointer in the set dangles while it is cut off.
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
        ++ctx.stats.in_workers;
        {
            // The whole time before authentication counts from the connection.
            channel line(next->fd, true, true, ctx.limits.idle_time,
                         next->accepted + ctx.limits.open_time);
            // Bytes already read from the connection before a worker took it go in first; without
            // them the conversation would miss the start of its request.
            line.preload(std::move(next->early));
            running.add(&line);
            serve_conversation(line, line_kind::tcp, ctx, next->peer, next->address, true);
            running.remove(&line);
        }
        --ctx.stats.in_workers;
        // Comes after the block, so the channel is gone before the queue hears that this address
        // has one conversation fewer.
        queue.finished(next->address);
    }
}

} // namespace

peer_names name_peer(const sockaddr* peer) {
    const endpoint e = describe(peer);
    return {e.host, e.text, e.exact};
}

peer_names name_proxied(const proxy_parse& header) {
    const endpoint e = named_client(header);
    return {e.host, e.text, e.exact};
}

unsigned default_workers() {
    // hardware_concurrency() may return 0 when the number is unknown; the lower bound covers that
    // too.
    return std::max(8u, std::thread::hardware_concurrency());
}

void serve_tcp(const service_context& ctx, const listen_address& address,
               const tcp_options& options, const std::atomic<bool>& stop) {
    std::string bound;
    const int listener = open_listener(address, bound);
    std::printf("listening on %s\n", bound.c_str());
    // Standard output to a pipe or file is buffered, so without the flush a caller waiting for
    // this line might not see it.
    std::fflush(stdout);
    if (ctx.start_line) ctx.log->write(ctx.start_line(bound));

    // Waiting costs a descriptor and a few bytes: the queue is long, but no
    // one address may fill more than half of it, so that a client elsewhere
    // is still accepted while one address opens connection after connection.
    const std::size_t max_waiting = std::size_t{64} * options.workers;
    // With 8 workers 512 connections may wait, at most 256 of them from one address.
    connection_queue queue(options.max_per_address, max_waiting, max_waiting / 2);
    running_set running;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < options.workers; ++i)
        workers.emplace_back([&] { serve_worker(ctx, queue, running); });

    preauth_options loop_options;
    // A silent peer is cut at the shortest of the limits that apply to it.
    loop_options.opening_time =
        std::min({options.opening_time, std::chrono::milliseconds(ctx.limits.open_time),
                  std::chrono::milliseconds(ctx.limits.idle_time)});
    loop_options.drain_time = options.drain_time;
    loop_options.max_per_address = max_waiting / 2;
    loop_options.proxy_from = options.proxy_from;
    loop_options.proxy_wait = options.proxy_wait;
    const handover to_workers = [&queue](waiting_connection& c) { return queue.push(c); };
    // Blocks this thread until the loop ends. The time it returns is the deadline of the wait
    // below.
    const auto drain_end = run_preauth_loop(ctx, listener, loop_options, to_workers, stop);
    // The workers serve what is queued, then end.
    queue.finish();

    // Running conversations may finish within the drain time; then they are
    // cut off, which ends each at its next read or write.
    std::mutex m;
    std::condition_variable done;
    unsigned ended = 0;
    std::vector<std::thread> joiners;
    // std::thread has no timed join, so one helper per worker joins it and counts it under `m`;
    // that count can be waited for with a deadline.
    for (auto& w : workers)
        joiners.emplace_back([&] {
            w.join();
            std::lock_guard lock(m);
            ++ended;
            done.notify_all();
        });
    {
        std::unique_lock lock(m);
        if (!done.wait_until(lock, drain_end, [&] { return ended == workers.size(); })) {
            // Released first, because the helpers need `m` to count the workers that end during
            // the cut-off.
            lock.unlock();
            ctx.log->write("result=\"cutting off the conversations still running\"");
            running.cut_off_all();
            // What the queue still holds gets no turn.
            for (const auto& left : queue.close()) {
                ctx.log->write("peer=" + log_field(left.peer) +
                               " request=- agency=- filer=- ms=0 result=\"dropped: cut by the "
                               "drain\"");
                ::close(left.fd);
            }
        }
    }
    // A helper ends only after its worker has, so from here no thread uses the queue or the
    // running set.
    for (auto& j : joiners) j.join();
}

} // namespace kestrane::service
