// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The connection over one TCP stream to the filing service.
#pragma once

#include "connection.h"
#include "platform/sockets.h"

#include <string>

namespace kestrane {

class tcp_socket final : public connection {
  public:
    static constexpr int kestrane_port = platform::kestrane_port;

    // Connects to `host`: a name, a dotted IPv4 address or an IPv6 literal,
    // optionally followed by a port as "host:port" or "[v6address]:port". The
    // port is that one when given, else the port of `service` in the services
    // database, else `default_port`; "Connecting to host:port" reports the
    // one used. Raises kstn_xcpt_conn_closed, after an "ERROR <code>" box
    // tagged "[tcp_socket()]", when the host cannot be resolved, the port text
    // is not a port, or no address of the host accepts the connection within
    // `connect_limit_ms` (0: the system's own limit), which gives ERROR 10060.
    explicit tcp_socket(const char* host, const char* service = "kestrane",
                        int default_port = kestrane_port, int connect_limit_ms = 0);

    // Shuts the stream down both ways and closes it, unless already closed.
    ~tcp_socket() override;

    // The next byte of the stream. The peer closing the stream raises
    // kstn_xcpt_conn_closed ("[cin()]"); a receive error raises
    // kstn_xcpt_conn_error ("[readbyte()]"), or kstn_xcpt_conn_closed when
    // the peer reset the stream.
    char readbyte() override;

    // Receives until the peer closes the stream, starting with any bytes a
    // line reader has already taken off the stream. Progress is reported at
    // every hundredth byte (0, 100, 200, ...). When `path` cannot be created
    // the stream is still read to its end and nothing is written.
    void recvfile(const char* path) override;

    // The same stream a block at a time (see connection::recvfile_part); the
    // progress count follows each block.
    std::size_t recvfile_part(char* buffer, std::size_t size) override;

    // Sends the whole text, waiting for room as long as the idle limit allows;
    // a failed send raises kstn_xcpt_conn_error ("[sendstr()]"), or
    // kstn_xcpt_conn_closed on a reset or when the limit passed.
    void sendstr(const char* text) override;

    // Closes the socket, shutting both directions down first when asked.
    // Does nothing when it is already closed.
    void close_socket(bool shut_down_first) noexcept;

    // Closes with a reset: the unsent queue is thrown away.
    void abort_line() noexcept override;

  protected:
    std::uint64_t unsent_bytes() noexcept override;
    void check_line() override;
    [[noreturn]] void stop_cancelled() override { cancelled(); }
    [[noreturn]] void stop_silent() override;

  private:
    [[noreturn]] void fail(bool is_error, const char* tag);
    [[noreturn]] void cancelled();
    // Returns once the stream is ready for `events`; otherwise says why
    // (tagged `tag`) and raises.
    void await(short events, const char* tag);
    void connect_to(const char* host_text, const char* service, int default_port,
                    int connect_limit_ms);

    int sock = -1;
    long file_received_ = 0; // by recvfile_part
    bool file_ended_ = false;
};

// Splits a host text into the host and the port it names: "name:port",
// "[v6address]:port", "[v6address]", a bare IPv6 literal (more than one
// colon, no port) or a plain name. `port` is 0 when the text names none.
// False when the port part is not a decimal number from 1 to 65535 or a
// bracket is not closed.
bool split_host_port(std::string_view text, std::string& host, int& port);

} // namespace kestrane
