// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "monitor_server.h"

#include "node_monitor.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrane::monitor {

namespace {

using steady = std::chrono::steady_clock;

// One client connection of the port, from its opening to its close.
struct client_connection {
    // A descriptor of the socket's own, so that it is never one that
    // libmicrohttpd has closed and the system handed to another connection
    // (a filer's, say).
    int fd = -1;
    steady::time_point since; // of the opening, or of the last answer
    bool answering = false;   // a whole request has come, its answer is being made
    bool served = false;      // answered a request before: idle, not slow
    bool timed_out = false;
};

} // namespace

struct monitor_server::state {
    monitor_sources sources;
    std::chrono::seconds request_limit{10};
    MHD_Daemon* daemon = nullptr;

    // The connections whose request is not whole yet, and the thread that
    // ends those past the request limit.
    std::mutex mutex;
    std::set<client_connection*> connections;
    std::condition_variable wake;
    bool stopping = false;
    std::thread reaper;

    // Held by the one password check running; see `admitted`.
    std::mutex password_check;
};

namespace {

const char request_timeout_answer[] = "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                      "Content-Type: text/plain\r\nContent-Length: 16\r\n\r\n"
                                      "request too slow";

// libmicrohttpd closes a silent connection itself, but not one that sends
// a byte now and then: this does, answering 408 where no request has been
// answered yet. The socket is shut down through its own descriptor, and
// libmicrohttpd then closes the connection as a client gone.
void reap(monitor_server::state& s) {
    std::unique_lock lock(s.mutex);
    while (!s.stopping) {
        s.wake.wait_for(lock, std::chrono::milliseconds(250));
        const auto now = steady::now();
        for (client_connection* c : s.connections) {
            if (c->answering || c->timed_out || c->fd < 0 || now - c->since < s.request_limit)
                continue;
            c->timed_out = true;
            if (!c->served)
                (void)::send(c->fd, request_timeout_answer, sizeof request_timeout_answer - 1,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(c->fd, SHUT_RDWR);
        }
    }
}

client_connection* connection_of(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<client_connection*>(info->socket_context) : nullptr;
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode what) {
    auto& s = *static_cast<monitor_server::state*>(cls);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
        // Without memory for it, the connection goes without the limit.
        auto* c = new (std::nothrow) client_connection;
        if (c == nullptr) return;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        c->fd = info != nullptr ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
        c->since = steady::now();
        try {
            const std::lock_guard lock(s.mutex);
            s.connections.insert(c);
        } catch (...) {
            if (c->fd >= 0) ::close(c->fd);
            delete c;
            return;
        }
        *socket_context = c;
        return;
    }
    auto* c = static_cast<client_connection*>(*socket_context);
    if (c == nullptr) return;
    {
        const std::lock_guard lock(s.mutex);
        s.connections.erase(c);
    }
    if (c->fd >= 0) ::close(c->fd);
    delete c;
    *socket_context = nullptr;
}

// An answer is done: the connection's next request has the limit afresh.
void on_completed(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    auto& s = *static_cast<monitor_server::state*>(cls);
    client_connection* c = connection_of(connection);
    if (c == nullptr) return;
    const std::lock_guard lock(s.mutex);
    c->answering = false;
    c->served = true;
    c->since = steady::now();
}

// False when the limit has already ended the connection: nothing more
// may be written to it then.
bool begin_answer(monitor_server::state& s, MHD_Connection* connection) {
    client_connection* c = connection_of(connection);
    if (c == nullptr) return true;
    const std::lock_guard lock(s.mutex);
    if (c->timed_out) return false;
    c->answering = true;
    return true;
}

using response_ptr = std::unique_ptr<MHD_Response, decltype(&MHD_destroy_response)>;

response_ptr make_response(const std::string& body, const char* type) {
    response_ptr r(MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                   MHD_RESPMEM_MUST_COPY),
                   MHD_destroy_response);
    if (!r) return r;
    MHD_add_response_header(r.get(), "Content-Type", type);
    MHD_add_response_header(r.get(), "Cache-Control", "no-store");
    MHD_add_response_header(r.get(), "X-Content-Type-Options", "nosniff");
    return r;
}

MHD_Result send(MHD_Connection* connection, unsigned status, const std::string& body,
                const char* type = "text/plain; charset=utf-8") {
    const response_ptr r = make_response(body, type);
    if (!r) return MHD_NO;
    return MHD_queue_response(connection, status, r.get());
}

node_health current_health(const monitor_sources& s) {
    return s.health ? s.health() : node_health{};
}

MHD_Result serve_metrics(MHD_Connection* connection, const monitor_sources& s) {
    node_metrics_set& m = node_metrics();
    try {
        m.locks_active.set(s.locks ? static_cast<std::int64_t>(s.locks().size()) : 0);
    } catch (const std::exception&) {
        // The store is down: the last count stands, and kestrane_ready says so.
    }
    m.ready.set(current_health(s).ready() ? 1 : 0);
    return send(connection, MHD_HTTP_OK,
                m.all.render() + (s.more_metrics ? s.more_metrics() : std::string()),
                exposition_content_type);
}

MHD_Result serve_health(MHD_Connection* connection, const monitor_sources& s) {
    const node_health h = current_health(s);
    return send(connection, h.ready() ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
                h.reason() + "\n");
}

enum class admission { in, out, busy };

// A password check is a slow hash on one of the port's threads: one at a
// time, another request for the page meanwhile is told to come back (busy),
// so that however many come, a thread stays free for /healthz and /metrics.
admission admitted(MHD_Connection* connection, monitor_server::state& st) {
    const monitor_sources& s = st.sources;
    if (!s.auth_required || !s.auth_required()) return admission::in;
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    admission ok = admission::out;
    if (user != nullptr && password != nullptr && s.check_user) {
        std::unique_lock checking(st.password_check, std::try_to_lock);
        if (!checking.owns_lock())
            ok = admission::busy;
        else if (s.check_user(user, password))
            ok = admission::in;
    }
    if (password != nullptr) {
        // The password leaves memory with its last use.
        std::memset(password, 0, std::strlen(password));
        MHD_free(password);
    }
    if (user != nullptr) MHD_free(user);
    return ok;
}

MHD_Result serve_page(MHD_Connection* connection, monitor_server::state& st) {
    const monitor_sources& s = st.sources;
    const admission a = admitted(connection, st);
    if (a == admission::busy) {
        const response_ptr r = make_response("busy checking another password, try again\n",
                                             "text/plain; charset=utf-8");
        if (!r) return MHD_NO;
        MHD_add_response_header(r.get(), "Retry-After", "1");
        return MHD_queue_response(connection, MHD_HTTP_SERVICE_UNAVAILABLE, r.get());
    }
    if (a == admission::out) {
        const response_ptr r =
            make_response("authentication required\n", "text/plain; charset=utf-8");
        if (!r) return MHD_NO;
        return MHD_queue_basic_auth_fail_response(connection, "Kestrane service", r.get());
    }
    status_view v;
    v.node = s.node;
    v.now = std::time(nullptr);
    v.health = current_health(s);
    if (s.activity) v.activity = s.activity(v.now);
    try {
        if (s.locks) v.locks = s.locks();
    } catch (const std::exception& e) {
        v.locks_unavailable = e.what();
    }
    const response_ptr r = make_response(render_status_page(v), "text/html; charset=utf-8");
    if (!r) return MHD_NO;
    // Nothing but the page itself and its inline style: no script, no
    // frame, no form, no request anywhere else.
    MHD_add_response_header(r.get(), "Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'; "
                            "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    MHD_add_response_header(r.get(), "X-Frame-Options", "DENY");
    MHD_add_response_header(r.get(), "Referrer-Policy", "no-referrer");
    return MHD_queue_response(connection, MHD_HTTP_OK, r.get());
}

MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* upload_size, void**) {
    auto& st = *static_cast<monitor_server::state*>(cls);
    const auto& s = st.sources;
    if (!begin_answer(st, connection)) return MHD_NO;
    try {
        const std::string_view m(method);
        if (m != "GET" && m != "HEAD") {
            // Whatever body came is not read: the connection closes after this.
            *upload_size = 0;
            const response_ptr r = make_response("only GET and HEAD\n", "text/plain");
            if (!r) return MHD_NO;
            MHD_add_response_header(r.get(), "Allow", "GET, HEAD");
            return MHD_queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, r.get());
        }
        // Exact paths only, so that no path names a file or climbs anywhere.
        const std::string_view path(url);
        if (path == "/metrics") return serve_metrics(connection, s);
        if (path == "/healthz") return serve_health(connection, s);
        if (path == "/") return serve_page(connection, st);
        return send(connection, MHD_HTTP_NOT_FOUND, "not found\n");
    } catch (...) {
        return send(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error\n");
    }
}

// libmicrohttpd's own complaints (a client that broke off, say) are no
// business of the operator's log.
void quiet(void*, const char*, va_list) {}

std::string describe_bound(int fd) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return "?";
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    ::getnameinfo(reinterpret_cast<sockaddr*>(&local), len, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV);
    return local.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                       : std::string(host) + ":" + port;
}

} // namespace

metrics_address parse_metrics_address(const std::string& text) {
    const auto colon = text.rfind(':');
    metrics_address a;
    if (colon == std::string::npos) {
        a = {"127.0.0.1", text};
    } else {
        a = {text.substr(0, colon), text.substr(colon + 1)};
        if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']')
            a.host = a.host.substr(1, a.host.size() - 2);
    }
    bool digits = !a.port.empty() && a.port.size() <= 5;
    for (const char c : a.port) digits = digits && c >= '0' && c <= '9';
    if (!digits || std::stoul(a.port) > 65535)
        throw std::runtime_error("--metrics wants [ADDR:]PORT, not \"" + text + "\"");
    return a;
}

monitor_server::monitor_server(const metrics_address& address, monitor_sources sources,
                               monitor_limits limits)
    : state_(std::make_unique<state>()) {
    state_->sources = std::move(sources);
    state_->request_limit = std::chrono::seconds(limits.request_seconds);
    // A numeric address only: the operator's port is never left to what a
    // name happens to resolve to.
    sockaddr_storage where{};
    const auto port = static_cast<std::uint16_t>(std::stoul(address.port));
    auto* v4 = reinterpret_cast<sockaddr_in*>(&where);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&where);
    if (!address.host.empty() && ::inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (address.host.empty() ||
               ::inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
        // No address: every one, the IPv6 socket taking IPv4 as well.
        if (address.host.empty()) v6->sin6_addr = in6addr_any;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
    } else {
        throw std::runtime_error("--metrics wants a numeric address, not \"" + address.host + "\"");
    }

    // Without MHD_OPTION_LISTENING_ADDRESS_REUSE: libmicrohttpd then sets
    // SO_REUSEADDR alone, so that a restart binds at once while a second
    // process asking for the same port is refused. With it, SO_REUSEPORT let
    // both listen and the system share the scrapes and the balancer's checks
    // between them.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    if (where.ss_family == AF_INET6) flags |= MHD_USE_DUAL_STACK;
    state_->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &answer, state_.get(), MHD_OPTION_SOCK_ADDR,
        reinterpret_cast<sockaddr*>(&where), MHD_OPTION_CONNECTION_LIMIT, limits.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.per_address, MHD_OPTION_CONNECTION_TIMEOUT,
        limits.timeout_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.request_memory,
        MHD_OPTION_THREAD_POOL_SIZE, limits.threads,
        // HTTP/1.1 without Host is answered 400, as the standard wants; the
        // scraper, the balancer's check and browsers all send one.
        MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, state_.get(),
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, state_.get(), MHD_OPTION_EXTERNAL_LOGGER,
        &quiet, nullptr, MHD_OPTION_END);
    if (state_->daemon == nullptr)
        throw std::runtime_error("cannot serve metrics on " + address.host + ":" + address.port +
                                 ": " + std::strerror(errno));
    try {
        state_->reaper = std::thread(reap, std::ref(*state_));
    } catch (...) {
        MHD_stop_daemon(state_->daemon);
        throw;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_LISTEN_FD);
    bound_ = info != nullptr ? describe_bound(info->listen_fd) : address.host + ":" + address.port;
}

monitor_server::~monitor_server() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->reaper.joinable()) state_->reaper.join();
    // Its connections' close notices come from here, after the reaper is gone.
    if (state_->daemon != nullptr) MHD_stop_daemon(state_->daemon);
}

} // namespace kestrane::monitor
