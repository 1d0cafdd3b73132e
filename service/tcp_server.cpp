#include "tcp_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

namespace {

std::string describe(const sockaddr* sa) {
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(sa, sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host,
                  sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = sa->sa_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host) + (v6 ? "]:" : ":") + port;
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
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
            sockaddr_storage local{};
            socklen_t len = sizeof local;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
            bound = describe(reinterpret_cast<sockaddr*>(&local));
            return fd;
        }
        last_error = std::strerror(errno);
        ::close(fd);
    }
    throw std::runtime_error("cannot listen on " + address.host + ":" + address.port + ": " +
                             last_error);
}

} // namespace

void serve_tcp(const service_context& ctx, const listen_address& address, unsigned max_clients,
               const std::atomic<bool>& stop) {
    std::string bound;
    const int listener = open_listener(address, bound);
    std::printf("listening on %s\n", bound.c_str());
    std::fflush(stdout);
    auto active = std::make_shared<std::atomic<unsigned>>(0);
    while (!stop) {
        pollfd p{listener, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const std::string who = describe(reinterpret_cast<sockaddr*>(&peer));
        if (active->load() >= max_clients) {
            ctx.log->write("peer=" + who + " request=- agency=- filer=- ms=0 dropped: " +
                           std::to_string(max_clients) + " conversations already running");
            ::close(fd);
            continue;
        }
        ++*active;
        // The context outlives every conversation: serve_tcp returns only
        // once none is running.
        std::thread([&ctx, fd, who, active] {
            {
                channel line(fd, true, true, ctx.limits.idle_time,
                             std::chrono::steady_clock::now() + ctx.limits.conversation_time);
                serve_conversation(line, line_kind::tcp, ctx, who);
            }
            --*active;
        }).detach();
    }
    ::close(listener);
    // Let running conversations end; one that does not within a few seconds
    // is cut off by the process's end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (active->load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (active->load() > 0) {
        ctx.log->write("stopping with conversations still running");
        std::fflush(stdout);
        ::_exit(0);
    }
}

} // namespace kestrane::service
