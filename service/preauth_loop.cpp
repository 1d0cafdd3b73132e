// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "preauth_loop.h"

#include "monitor/node_monitor.h"
#include "proxy_header.h"
#include "tcp_server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <queue>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace kestrane::service {

namespace {

using clock_type = std::chrono::steady_clock;

// One connection the loop holds: little more than its descriptor until the
// peer sends something.
struct held {
    std::string peer;
    std::string address;
    clock_type::time_point accepted;
    std::shared_ptr<const std::string> opening; // shared by every connection
    std::size_t opening_sent = 0;
    std::string gathered;
    bool awaiting_proxy = false; // from a balancer, its PROXY header still to come
    bool health_check = false;   // the balancer's own (a LOCAL header): greeted, then closed
};

void set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

bool request_ended(const std::string& bytes) {
    return bytes.find("\x1a\n") != std::string::npos;
}

class loop {
  public:
    loop(const service_context& ctx, int listener, const preauth_options& options,
         const handover& hand_over)
        : ctx_(ctx), listener_(listener), options_(options), hand_over_(hand_over),
          epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
        set_blocking(listener_, false);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = listener_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &e);
    }
    ~loop() {
        for (auto& [fd, h] : held_) {
            log(h, "dropped: cut by the drain");
            ::close(fd);
        }
        ctx_.stats.waiting_before_auth -= held_.size();
        ::close(epoll_);
    }

    clock_type::time_point run(const std::atomic<bool>& stop) {
        epoll_event events[256];
        clock_type::time_point drain_end{};
        for (;;) {
            if (stop && drain_end == clock_type::time_point{}) {
                // Stopping: no one new, but those already here may still
                // send their requests within the drain time.
                drain_end = clock_type::now() + options_.drain_time;
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
                ::close(listener_); // new connections are refused from now on
                draining_ = true;
            }
            if (draining_ && (held_.empty() || clock_type::now() >= drain_end)) return drain_end;
            const int n = ::epoll_wait(epoll_, events, 256, 100);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == listener_) {
                    if (!draining_) accept_all();
                } else {
                    serve(fd, events[i].events);
                }
            }
            expire();
        }
    }

  private:
    void watch_listener(bool on) {
        if (on == listening_ || draining_) return;
        epoll_event e{};
        e.events = on ? std::uint32_t{EPOLLIN} : 0u;
        e.data.fd = listener_;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &e);
        listening_ = on;
    }

    std::shared_ptr<const std::string> opening() {
        const auto keys = ctx_.keys();
        const auto config = ctx_.config();
        if (keys != opening_keys_ || config != opening_config_) {
            opening_ = std::make_shared<const std::string>(greeting_text(*keys, *config));
            opening_keys_ = keys;
            opening_config_ = config;
        }
        return opening_;
    }

    void accept_all() {
        while (held_.size() < options_.max_connections) {
            sockaddr_storage peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            const peer_names who = name_peer(reinterpret_cast<sockaddr*>(&peer));
            held h{who.text, who.address, clock_type::now(), {}, 0, {}, false};
            // From a balancer, the peer is known only once its PROXY header
            // has come (read in serve() without blocking): it replaces `who`
            // by the client it names before any per-address limit counts it.
            if (std::find(options_.proxy_from.begin(), options_.proxy_from.end(), who.exact) !=
                options_.proxy_from.end()) {
                h.awaiting_proxy = true;
                deadlines_.emplace(h.accepted + proxy_deadline(), fd);
                held_.emplace(fd, std::move(h));
                ++ctx_.stats.waiting_before_auth;
                watch(fd, EPOLL_CTL_ADD, false);
                continue;
            }
            admit(fd, std::move(h));
        }
        // Full: the rest wait in the system's accept queue.
        watch_listener(held_.size() < options_.max_connections);
    }

    std::chrono::milliseconds proxy_deadline() const {
        return std::min(options_.proxy_wait, options_.opening_time);
    }

    void watch(int fd, int op, bool writing) {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP | (writing ? std::uint32_t{EPOLLOUT} : 0u);
        e.data.fd = fd;
        ::epoll_ctl(epoll_, op, fd, &e);
    }

    // The peer is known (the connection's own, or the client a balancer's
    // header named): every per-address limit counts it from here, and it
    // gets the opening. `fd` may be held already (a balancer's).
    void admit(int fd, held h) {
        const bool known = held_.count(fd) != 0;
        auto& count = per_address_[h.address];
        if (count >= options_.max_per_address) {
            log(h, "dropped: too many connections waiting from this address");
            if (known) {
                held_.erase(fd);
                --ctx_.stats.waiting_before_auth;
            }
            ::close(fd);
            return;
        }
        ++count;
        h.opening = opening();
        deadlines_.emplace(h.accepted + options_.opening_time, fd);
        if (!known) {
            ++ctx_.stats.waiting_before_auth;
            watch(fd, EPOLL_CTL_ADD, false);
        }
        auto& kept = held_.insert_or_assign(fd, std::move(h)).first->second;
        send_opening(fd, kept);
    }

    // Reads what a balancer's header still lacks, never beyond its end, so
    // that the conversation's first byte stays for the next stage.
    void read_proxy_header(int fd, held& h) {
        for (;;) {
            const proxy_parse before = parse_proxy_header(h.gathered);
            const std::size_t want =
                before.needed > h.gathered.size() ? before.needed - h.gathered.size() : 1;
            char buffer[proxy_header_max];
            const ssize_t n = ::read(fd, buffer, std::min(want, sizeof buffer));
            if (n > 0) monitor::node_metrics().received_bytes.add(static_cast<std::size_t>(n));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                drop(fd, "dropped: balancer's connection closed within its PROXY header");
                return;
            }
            h.gathered.append(buffer, static_cast<std::size_t>(n));
            const proxy_parse p = parse_proxy_header(h.gathered);
            switch (p.status) {
            case proxy_parse::state::incomplete:
                continue;
            case proxy_parse::state::invalid:
                drop(fd, "dropped: " + p.error);
                return;
            case proxy_parse::state::local: // the balancer's own health check
            case proxy_parse::state::proxied: {
                held next = std::move(h);
                next.awaiting_proxy = false;
                next.gathered.clear();
                next.accepted = clock_type::now();
                next.health_check = p.status == proxy_parse::state::local;
                if (p.status == proxy_parse::state::proxied) {
                    const peer_names client = name_proxied(p);
                    next.peer = client.text;
                    next.address = client.address;
                }
                admit(fd, std::move(next));
                return;
            }
            }
        }
    }

    // Sends what the socket takes of the opening; watches for room when
    // some is left.
    void send_opening(int fd, held& h) {
        while (h.opening_sent < h.opening->size()) {
            const ssize_t n = ::send(fd, h.opening->data() + h.opening_sent,
                                     h.opening->size() - h.opening_sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                drop(fd, "dropped: client gone before the end of its request");
                return;
            }
            h.opening_sent += static_cast<std::size_t>(n);
        }
        watch(fd, EPOLL_CTL_MOD, h.opening_sent < h.opening->size());
    }

    void serve(int fd, std::uint32_t events) {
        const auto it = held_.find(fd);
        if (it == held_.end()) return;
        held& h = it->second;
        if (h.awaiting_proxy) {
            read_proxy_header(fd, h);
            return;
        }
        if (events & EPOLLOUT) {
            send_opening(fd, h);
            if (held_.find(fd) == held_.end()) return;
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
        char buffer[16384];
        for (;;) {
            const std::size_t room = options_.handover_bytes - h.gathered.size();
            const ssize_t n = ::read(fd, buffer, std::min(room, sizeof buffer));
            if (n > 0) monitor::node_metrics().received_bytes.add(static_cast<std::size_t>(n));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                drop(fd, "dropped: client gone before the end of its request");
                return;
            }
            h.gathered.append(buffer, static_cast<std::size_t>(n));
            if (h.gathered.size() >= options_.handover_bytes || request_ended(h.gathered)) {
                move_on(fd);
                return;
            }
        }
    }

    // The request has come (or its first bytes fill the buffer): a worker's.
    void move_on(int fd) {
        auto node = held_.extract(fd);
        held& h = node.mapped();
        forget(h);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        set_blocking(fd, true);
        // Whatever of the opening the socket had no room for goes first.
        if (h.opening_sent < h.opening->size()) {
            const std::string rest = h.opening->substr(h.opening_sent);
            if (::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(rest.size())) {
                log(h, "dropped: client gone before the end of its request");
                ::close(fd);
                return;
            }
        }
        waiting_connection c{fd, h.peer, h.address, std::move(h.gathered), h.accepted};
        if (!hand_over_(c)) {
            log(h, "dropped: too many connections waiting from this address");
            ::close(fd);
        }
        watch_listener(true);
    }

    void drop(int fd, const std::string& why) {
        const auto it = held_.find(fd);
        if (it == held_.end()) return;
        log(it->second, why);
        forget(it->second);
        held_.erase(it);
        ::close(fd);
        watch_listener(true);
    }

    void forget(const held& h) {
        --ctx_.stats.waiting_before_auth;
        if (h.awaiting_proxy) return; // not counted by address yet
        const auto count = per_address_.find(h.address);
        if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
    }

    // Every deadline set is looked at once when due, the earliest first. One
    // whose connection has moved on, entered its next stage, or whose
    // descriptor holds a newer connection is passed over.
    void expire() {
        const auto now = clock_type::now();
        while (!deadlines_.empty() && deadlines_.top().first <= now) {
            const auto [when, fd] = deadlines_.top();
            deadlines_.pop();
            const auto it = held_.find(fd);
            if (it == held_.end()) continue;
            const held& h = it->second;
            const auto due =
                h.accepted + (h.awaiting_proxy ? proxy_deadline() : options_.opening_time);
            if (due != when) continue;
            ++ctx_.stats.opening_timeouts;
            drop(fd, h.awaiting_proxy ? "dropped: no PROXY header in time"
                                      : "dropped: time limit reached before the request came");
        }
    }

    void log(const held& h, const std::string& why) {
        // A balancer checks every few seconds: its check hanging up after the
        // greeting is no conversation worth a line.
        if (h.health_check && why == "dropped: client gone before the end of its request") return;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - h.accepted)
                .count();
        ctx_.log->write("peer=" + log_field(h.peer) + " request=- agency=- filer=- ms=" +
                        std::to_string(ms) + " result=" + log_quoted(why));
    }

    const service_context& ctx_;
    int listener_;
    preauth_options options_;
    const handover& hand_over_;
    int epoll_;
    bool listening_ = true;
    bool draining_ = false;
    std::unordered_map<int, held> held_;
    std::unordered_map<std::string, std::size_t> per_address_;
    using deadline = std::pair<clock_type::time_point, int>;
    std::priority_queue<deadline, std::vector<deadline>, std::greater<>> deadlines_;
    std::shared_ptr<const std::string> opening_;
    std::shared_ptr<const service_identity> opening_keys_;
    std::shared_ptr<const service_config> opening_config_;
};

} // namespace

std::chrono::steady_clock::time_point run_preauth_loop(const service_context& ctx, int listener,
                                                       const preauth_options& options,
                                                       const handover& hand_over,
                                                       const std::atomic<bool>& stop) {
    loop l(ctx, listener, options, hand_over);
    return l.run(stop);
}

} // namespace kestrane::service
