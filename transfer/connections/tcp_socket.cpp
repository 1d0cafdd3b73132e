// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "tcp_socket.h"

#include "base/exceptions.h"
#include "base/reporting.h"
#include "platform/interruption.h"
#include "platform/last_error.h"
#include "platform/sockets.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poll.h>

namespace kestrane {

namespace {

// The socket layer's one-time start-up. On POSIX there is nothing to start,
// so it always succeeds; it still reports what it stands on, once.
struct winsock_init {
    bool ok = false;
    winsock_init() {
        report_message(platform::socket_layer_description().c_str(), step_level);
        ok = true;
    }
};

// The static is built on the first call, so the socket layer's description is reported just ahead
// of the first connection and not again for later ones.
const winsock_init& socket_layer() {
    static const winsock_init started;
    return started;
}

struct file_closer {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

bool split_host_port(std::string_view text, std::string& host, int& port) {
    return platform::split_host_port(text, host, port);
}

tcp_socket::tcp_socket(const char* host, const char* service, int default_port,
                       int connect_limit_ms) {
    // A null host becomes an empty text here because connect_to turns the pointer into a
    // string_view, which must not be built from null.
    connect_to(host != nullptr ? host : "", service, default_port, connect_limit_ms);
}

void tcp_socket::connect_to(const char* host_text, const char* service, int default_port,
                            int connect_limit_ms) {
    static constexpr const char* tag = "[tcp_socket()]";
    sock = -1;
    if (!socket_layer().ok) fail(false, tag);
    if (!platform::tcp_protocol_known()) {
        // fail() takes its code from the last-error slot, so every caller that detects a problem
        // itself has to fill the slot first.
        platform::set_last_error(10043); // protocol not supported
        fail(false, tag);
    }

    std::string host;
    int port = 0;
    if (!split_host_port(host_text, host, port)) {
        platform::set_last_error(10022); // invalid argument
        fail(false, tag);
    }
    // Zero can only mean that the text named no port, since the splitter accepts 1 to 65535.
    if (port == 0) {
        const int listed = platform::service_port(service);
        port = listed > 0 ? listed : default_port;
    }

    char port_text[16];
    std::snprintf(port_text, sizeof port_text, ":%d", port);
    // Brackets keep the port apart from the address's own colons: "::1" with port 667 is shown as
    // "[::1]:667".
    const bool literal_v6 = host.find(':') != std::string::npos;
    const std::string shown = (literal_v6 ? "[" + host + "]" : host) + port_text;
    report_message(("Connecting to " + shown).c_str(), step_level);

    const auto addresses = platform::resolve_host(host.c_str(), port);
    if (addresses.empty()) fail(false, tag);
    // A name may stand for several addresses (IPv6 and IPv4, say): the first
    // that accepts the connection is used, the last refusal is reported. The
    // time limit covers them all.
    const platform::deadline until(connect_limit_ms);
    for (const auto& address : addresses) {
        // Each attempt gets what the earlier ones left: with a limit of 10000 ms and 7000 spent on
        // the first address, the second has about 3000.
        const int left = until.remaining_ms();
        if (left == 0) break;
        sock = platform::connect_stream(address, left);
        if (sock >= 0) return;
        // Without this test a cancel during the connect would pass for a refusal, and the loop
        // would go on to the next address.
        if (platform::cancel_requested()) cancelled();
    }
    // Overwrites the last refusal's code, so that running out of time is reported as a timeout.
    if (until.passed()) platform::set_last_error(10060);
    fail(false, tag);
}

tcp_socket::~tcp_socket() {
    close_socket(true);
}

void tcp_socket::close_socket(bool shut_down_first) noexcept {
    if (sock == -1) return;
    platform::socket_close(sock, shut_down_first);
    // The -1 marks the socket as closed, which is what lets the destructor run after fail() or
    // abort_line() has already ended the stream.
    sock = -1;
}

// Every failure but a cancel ends here. The code is read before anything else can disturb it and
// put back for the error box. is_error picks both the way of closing and the exception: a receive
// that fails with 10054 arrives as true, but closes without a shutdown and raises
// kstn_xcpt_conn_closed.
void tcp_socket::fail(bool is_error, const char* tag) {
    const int code = platform::last_error();
    if (code == 10054) is_error = false; // a reset counts as a closed line
    platform::set_last_error(code);
    if (!quiet()) show_system_error(tag);
    close_socket(is_error);
    if (is_error) throw kstn_xcpt_conn_error();
    throw kstn_xcpt_conn_closed();
}

void tcp_socket::abort_line() noexcept {
    platform::socket_abort(sock);
    sock = -1;
}

std::uint64_t tcp_socket::unsent_bytes() noexcept {
    return sock < 0 ? 0 : platform::socket_unsent(sock);
}

void tcp_socket::check_line() {
    if (sock < 0) return;
    if (const int code = platform::socket_broken(sock); code != 0) {
        platform::set_last_error(code);
        fail(false, "[sendstr()]");
    }
}

void tcp_socket::stop_silent() {
    platform::set_last_error(10060);
    fail(false, "[sendstr()]");
}

// Goes round fail(), so no error box appears for a stop the user asked for.
void tcp_socket::cancelled() {
    // A reset, not a close: bytes still queued must not reach the service
    // after the user said stop.
    abort_line();
    throw kstn_xcpt_cancelled();
}

// The deadline is checked twice. The first check catches a peer that keeps the stream ready and so
// never lets a wait time out. The second settles whose limit ended the wait: with an idle limit of
// 60000 ms and 5000 left to the deadline, the wait lasts 5000 and check_deadline(true) raises with
// the deadline's reason. If it returns, the peer was silent for the idle limit.
void tcp_socket::await(short events, const char* tag) {
    check_deadline();
    switch (platform::wait_for(sock, events, wait_limit_ms())) {
    case platform::wait_outcome::ready:
        return;
    case platform::wait_outcome::cancelled:
        cancelled();
    case platform::wait_outcome::timed_out:
        check_deadline(true);
        platform::set_last_error(10060);
        fail(false, tag);
    case platform::wait_outcome::failed:
        fail(true, tag);
    }
}

char tcp_socket::readbyte() {
    // The socket is read only when the buffer is empty, because a new delivery starts at the
    // buffer's beginning and would overwrite unread bytes.
    if (!has_input()) {
        await(POLLIN, "[readbyte()]");
        const long count = platform::socket_receive(sock, input_space(), input_capacity);
        if (count < 0) fail(true, "[readbyte()]");
        if (count == 0) {
            // An orderly close leaves no error of its own: it is Winsock's
            // graceful disconnect, not a "Success".
            const int pending = platform::socket_pending_error(sock);
            platform::set_last_error(pending != 0 ? pending : 10101);
            fail(false, "[cin()]");
        }
        input_received(static_cast<std::size_t>(count));
    }
    return take_input();
}

void tcp_socket::recvfile(const char* path) {
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path, "wb"));
    // Unbuffered: the bytes a line reader took go out before the stream's
    // own bytes are spliced in behind them.
    if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
    long total = 0;
    // Reports a mark once a byte beyond it has arrived. From 0, a block of 250 gives 0, 100 and
    // 200; 50 more bring the total to 300, and mark 300 waits for the next byte.
    const auto count_progress = [&](std::size_t count) {
        const long end = total + static_cast<long>(count);
        for (long mark = (total + 99) / 100 * 100; mark < end; mark += 100) report_progress(mark);
        total = end;
    };
    const auto write_out = [&](const char* data, std::size_t count) {
        if (file) std::fwrite(data, 1, count, file.get());
    };

    // This view points into the input buffer that the loop below reuses, so it must be written out
    // first. Its bytes were counted as received when they were delivered, hence no count_received
    // here.
    const std::string_view taken = unread_input();
    check_download_size(taken.size());
    write_out(taken.data(), taken.size());
    count_progress(taken.size());
    discard_input();

    platform::stream_to_file mover;
    for (;;) {
        check_deadline();
        if (platform::wait_for(sock, POLLIN, wait_limit_ms()) != platform::wait_outcome::ready) {
            file.reset();
            await(POLLIN, "[recvfile()]"); // says why and raises
        }
        // count covers everything taken off the stream, spilled only the part that landed in the
        // input buffer and still has to be written. Without the mover the two are equal.
        std::size_t spilled = 0;
        long count;
        if (file && mover.usable()) {
            count = mover.move(sock, fileno(file.get()), input_capacity, input_space(), spilled);
        } else {
            count = platform::socket_receive(sock, input_space(), input_capacity);
            if (count > 0) spilled = static_cast<std::size_t>(count);
        }
        if (count < 0) {
            file.reset();
            fail(true, "[readbyte()]");
        }
        if (count == 0) {
            // A zero count is the end of the file only when no error is pending; otherwise a
            // broken stream would pass for a complete file.
            const int pending = platform::socket_pending_error(sock);
            if (pending == 0) break;
            platform::set_last_error(pending);
            file.reset();
            fail(false, "[recvfile()]");
        }
        write_out(input_space(), spilled);
        count_received(static_cast<std::size_t>(count));
        count_progress(static_cast<std::size_t>(count));
        check_download_size(static_cast<std::uint64_t>(total));
    }
    report_progress(-1);
}

std::size_t tcp_socket::recvfile_part(char* buffer, std::size_t size) {
    // A zero size also returns 0, which a caller must not take for the end of the file.
    if (file_ended_ || size == 0) return 0;
    // Leftover bytes are returned alone, even if they do not fill the block: 300 left with a size
    // of 4096 gives 300 without waiting on the socket.
    std::size_t count = take_input(buffer, size); // what a line reader left
    if (count == 0) {
        check_deadline();
        if (platform::wait_for(sock, POLLIN, wait_limit_ms()) != platform::wait_outcome::ready)
            await(POLLIN, "[recvfile()]"); // says why and raises
        const long received = platform::socket_receive(sock, buffer, size);
        if (received < 0) fail(true, "[readbyte()]");
        if (received == 0) {
            const int pending = platform::socket_pending_error(sock);
            if (pending != 0) {
                platform::set_last_error(pending);
                fail(false, "[recvfile()]");
            }
            // Remembered so that later calls return at once, without touching the stream or ending
            // the progress run again.
            file_ended_ = true;
            report_progress(-1);
            return 0;
        }
        count = static_cast<std::size_t>(received);
        count_received(count);
    }
    file_received_ += static_cast<long>(count);
    // Checked before the block is handed back, so the caller never gets the block that passes the
    // bound.
    check_download_size(static_cast<std::uint64_t>(file_received_));
    report_progress(file_received_);
    return count;
}

void tcp_socket::sendstr(const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        await(POLLOUT, "[sendstr()]");
        const long count = platform::socket_send(sock, text, left);
        if (count < 0) fail(true, "[sendstr()]");
        // Counted piece by piece, as the socket may take less than offered: of 5000 bytes it may
        // take 3000, and the next round offers the other 2000. If that round fails, bytes_sent()
        // still holds just the 3000.
        count_sent(static_cast<std::size_t>(count));
        text += count;
        left -= static_cast<std::size_t>(count);
    }
}

} // namespace kestrane
