// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "sockets.h"

#include "interruption.h"
#include "last_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <unordered_set>

namespace kestrane::platform {

namespace {

// A peer that accepts and at once aborts can have its reset arrive before the
// connecting side looks at the socket again. Reading SO_ERROR then yields the
// reset and clears it, although the connection did stand and what the peer
// sent before aborting is still there to read. Such sockets are kept here, so
// that their end of stream is reported as the reset it was.
std::mutex reset_guard;
std::unordered_set<int> reset_after_data;

void remember_reset(int sock) {
    const std::lock_guard lock(reset_guard);
    reset_after_data.insert(sock);
}

bool take_reset(int sock) noexcept {
    const std::lock_guard lock(reset_guard);
    return reset_after_data.erase(sock) != 0;
}

} // namespace

std::string socket_layer_description() {
    utsname system{};
    if (::uname(&system) != 0) return "POSIX sockets";
    return std::string("POSIX sockets on ") + system.sysname + " " + system.release;
}

bool tcp_protocol_known() noexcept {
    protoent entry{};
    protoent* found = nullptr;
    char scratch[1024];
    if (::getprotobyname_r("tcp", &entry, scratch, sizeof scratch, &found) == 0 && found)
        return true;
    // A system without /etc/protocols still speaks TCP; only a missing
    // database is forgiven, not a database that lacks the entry.
    return ::access("/etc/protocols", F_OK) != 0;
}

namespace {

bool parse_port(std::string_view text, int& port) {
    if (text.empty() || text.size() > 5) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

bool split_host_port(std::string_view text, std::string& host, int& port) {
    port = 0;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) return false;
        host.assign(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty()) return true;
        return rest.front() == ':' && parse_port(rest.substr(1), port);
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        host.assign(text); // a plain name, or an IPv6 literal without a port
        return true;
    }
    host.assign(text.substr(0, colon));
    return parse_port(text.substr(colon + 1), port);
}

std::string canonical_endpoint(std::string_view host_text, int default_port) {
    std::string host;
    int port = 0;
    if (!split_host_port(host_text, host, port)) return lower(host_text);
    host = lower(host);
    while (!host.empty() && host.back() == '.') host.pop_back();
    if (port == 0) {
        const int listed = service_port("kestrane");
        port = listed > 0 ? listed : default_port;
    }
    char text[INET6_ADDRSTRLEN];
    in_addr v4{};
    in6_addr v6{};
    if (host.find(':') == std::string::npos && ::inet_aton(host.c_str(), &v4) != 0) {
        // inet_aton reads every numeric form the resolver connects to.
        host = ::inet_ntop(AF_INET, &v4, text, sizeof text);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
            host = ::inet_ntop(AF_INET, &v4, text, sizeof text);
        } else {
            host = std::string("[") + ::inet_ntop(AF_INET6, &v6, text, sizeof text) + "]";
        }
    } else if (host.find(':') != std::string::npos) {
        host = "[" + host + "]"; // a scoped address ("fe80::1%eth0"), kept as written
    }
    return host + ":" + std::to_string(port);
}

std::string canonical_dial(std::string_view dial_command) {
    std::string out = "modem:";
    for (const char c : lower(dial_command))
        if (c != ' ' && c != '-') out += c;
    return out;
}

int service_port(const char* service) noexcept {
    if (service == nullptr || service[0] == '\0') return -1;
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (::getservbyname_r(service, "tcp", &entry, scratch, sizeof scratch, &found) != 0 || !found)
        return -1;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

std::vector<socket_address> resolve_host(const char* host, int port) {
    std::vector<socket_address> addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    const std::string port_text = std::to_string(port);
    addrinfo* list = nullptr;
    int result = ::getaddrinfo(host, port_text.c_str(), &hints, &list);
    if (result == EAI_NONAME || result == EAI_ADDRFAMILY) {
        // AI_ADDRCONFIG hides loopback-only families on hosts without a
        // configured address; ask once more without it.
        hints.ai_flags = AI_NUMERICSERV;
        result = ::getaddrinfo(host, port_text.c_str(), &hints, &list);
    }
    if (result != 0) {
        set_last_error(winsock_code_for_resolver(result));
        return addresses;
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        socket_address entry;
        std::memcpy(&entry.address, a->ai_addr, a->ai_addrlen);
        entry.length = a->ai_addrlen;
        addresses.push_back(entry);
    }
    ::freeaddrinfo(list);
    if (addresses.empty()) set_last_error(11004);
    return addresses;
}

int connect_stream(const socket_address& to, int timeout_ms) noexcept {
    // Non-blocking while connecting, so that the wait can be bounded and
    // cancelled; the stream is blocking again once it stands.
    const int sock =
        ::socket(to.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (sock < 0) {
        set_last_error(winsock_code(errno));
        return -1;
    }
    int result = ::connect(sock, reinterpret_cast<const sockaddr*>(&to.address), to.length);
    if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        switch (wait_for(sock, POLLOUT, timeout_ms)) {
        case wait_outcome::ready: {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            // A refusal reads ECONNREFUSED; a reset means the handshake was done.
            if (error == ECONNRESET) {
                try {
                    remember_reset(sock);
                    error = 0;
                } catch (...) {
                }
            }
            result = error == 0 ? 0 : -1;
            errno = error;
            break;
        }
        case wait_outcome::timed_out:
            errno = ETIMEDOUT;
            break;
        case wait_outcome::cancelled:
            errno = ECANCELED;
            break;
        case wait_outcome::failed:
            errno = last_error();
            break;
        }
    }
    if (result == 0) {
        const int flags = ::fcntl(sock, F_GETFL);
        if (flags < 0 || ::fcntl(sock, F_SETFL, flags & ~O_NONBLOCK) != 0) result = -1;
    }
    if (result != 0) {
        const int code = winsock_code(errno);
        take_reset(sock);
        ::close(sock);
        set_last_error(code);
        return -1;
    }
    return sock;
}

long socket_receive(int sock, char* buffer, std::size_t size) noexcept {
    for (;;) {
        const ssize_t count = ::recv(sock, buffer, size, 0);
        if (count == 0 && size > 0 && take_reset(sock)) {
            set_last_error(winsock_code(ECONNRESET));
            return -1;
        }
        if (count >= 0) return static_cast<long>(count);
        if (errno == EINTR) continue;
        set_last_error(winsock_code(errno));
        return -1;
    }
}

long socket_send(int sock, const char* data, std::size_t size) noexcept {
    for (;;) {
        const ssize_t count = ::send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count >= 0) return static_cast<long>(count);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        set_last_error(winsock_code(errno));
        return -1;
    }
}

stream_to_file::stream_to_file() noexcept {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    // A roomy pipe moves a whole receive per call; the default holds 64 KiB.
    ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
}

stream_to_file::~stream_to_file() {
    give_up();
}

void stream_to_file::give_up() noexcept {
    for (int& fd : pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

long stream_to_file::move(int sock, int file, std::size_t size, char* spill,
                          std::size_t& spilled) noexcept {
    spilled = 0;
    if (!usable()) {
        const long count = socket_receive(sock, spill, size);
        if (count > 0) spilled = static_cast<std::size_t>(count);
        return count;
    }
    ssize_t in;
    do {
        in = ::splice(sock, nullptr, pipe_[1], nullptr, size, SPLICE_F_MOVE);
    } while (in < 0 && errno == EINTR);
    if (in < 0 && (errno == EINVAL || errno == ENOSYS)) {
        give_up(); // this socket cannot be spliced: plain receives from now on
        return move(sock, file, size, spill, spilled);
    }
    if (in == 0 && take_reset(sock)) {
        set_last_error(winsock_code(ECONNRESET));
        return -1;
    }
    if (in <= 0) {
        if (in < 0) set_last_error(winsock_code(errno));
        return static_cast<long>(in);
    }
    std::size_t left = static_cast<std::size_t>(in);
    while (left > 0) {
        const ssize_t out = ::splice(pipe_[0], nullptr, file, nullptr, left, SPLICE_F_MOVE);
        if (out > 0) {
            left -= static_cast<std::size_t>(out);
            continue;
        }
        if (out < 0 && errno == EINTR) continue;
        // The file would not take them: hand the rest back to be written the
        // ordinary way, which meets the same failure or none.
        while (spilled < left) {
            const ssize_t n = ::read(pipe_[0], spill + spilled, left - spilled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            spilled += static_cast<std::size_t>(n);
        }
        give_up();
        break;
    }
    return static_cast<long>(in);
}

int socket_pending_error(int sock) noexcept {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return winsock_code(errno);
    return error == 0 ? 0 : winsock_code(error);
}

void socket_close(int sock, bool shutdown_first) noexcept {
    if (sock < 0) return;
    take_reset(sock);
    if (shutdown_first) ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void socket_abort(int sock) noexcept {
    if (sock < 0) return;
    take_reset(sock);
    const linger now{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(sock);
}

int socket_broken(int sock) noexcept {
    pollfd p{sock, 0, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLERR | POLLHUP)) == 0) return 0;
    const int pending = socket_pending_error(sock);
    return pending != 0 ? pending : 10054;
}

std::size_t socket_unsent(int sock) noexcept {
    int queued = 0;
    // SIOCOUTQNSD: written but not yet sent; SIOCOUTQ would also count what
    // is on its way and not yet acknowledged.
    if (::ioctl(sock, SIOCOUTQNSD, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

} // namespace kestrane::platform
