// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "preauth_loop.h"

#include "tcp_server.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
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
            // The place where a balancer's PROXY header (read here without
            // blocking, for connections from the addresses allowed to send
            // one) replaces `who` by the client it names. Every limit below
            // counts by the address as it stands after that.
            held h{who.text, who.address, clock_type::now(), opening(), 0, {}};
            if (per_address_[h.address] >= options_.max_per_address) {
                log(h, "dropped: too many connections waiting from this address");
                ::close(fd);
                continue;
            }
            ++per_address_[h.address];
            deadlines_.emplace_back(h.accepted + options_.opening_time, fd);
            auto& kept = held_.emplace(fd, std::move(h)).first->second;
            ++ctx_.stats.waiting_before_auth;
            epoll_event e{};
            e.events = EPOLLIN | EPOLLRDHUP;
            e.data.fd = fd;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
            send_opening(fd, kept);
        }
        // Full: the rest wait in the system's accept queue.
        watch_listener(held_.size() < options_.max_connections);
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
        epoll_event e{};
        e.events = EPOLLIN | EPOLLRDHUP |
                   (h.opening_sent < h.opening->size() ? std::uint32_t{EPOLLOUT} : 0u);
        e.data.fd = fd;
        ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
    }

    void serve(int fd, std::uint32_t events) {
        const auto it = held_.find(fd);
        if (it == held_.end()) return;
        held& h = it->second;
        if (events & EPOLLOUT) {
            send_opening(fd, h);
            if (held_.find(fd) == held_.end()) return;
        }
        if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
        char buffer[16384];
        for (;;) {
            const std::size_t room = options_.handover_bytes - h.gathered.size();
            const ssize_t n = ::read(fd, buffer, std::min(room, sizeof buffer));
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
        forget(fd, h);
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

    void drop(int fd, const char* why) {
        const auto it = held_.find(fd);
        if (it == held_.end()) return;
        log(it->second, why);
        forget(fd, it->second);
        held_.erase(it);
        ::close(fd);
        watch_listener(true);
    }

    void forget(int, const held& h) {
        const auto count = per_address_.find(h.address);
        if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
        --ctx_.stats.waiting_before_auth;
    }

    // Deadlines come in the order of the connections, all of one length:
    // the oldest are at the front. An entry whose connection has moved on
    // (or whose descriptor now holds a newer one) is passed over.
    void expire() {
        const auto now = clock_type::now();
        while (!deadlines_.empty() && deadlines_.front().first <= now) {
            const auto [when, fd] = deadlines_.front();
            deadlines_.pop_front();
            const auto it = held_.find(fd);
            if (it == held_.end() || it->second.accepted + options_.opening_time != when) continue;
            ++ctx_.stats.opening_timeouts;
            drop(fd, "dropped: time limit reached before the request came");
        }
    }

    void log(const held& h, const std::string& why) {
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
    std::deque<std::pair<clock_type::time_point, int>> deadlines_;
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
