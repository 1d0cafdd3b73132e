// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// TCP streams on the POSIX socket layer. Every failing call leaves its reason
// as the thread's last error in the Winsock numbering (10061 refused, 10054
// reset, 11001 host not found, ...), which is what the error boxes show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace kestrane::platform {

// The port of the filing protocol when neither the host text nor the
// services database names one.
inline constexpr int kestrane_port = 667;

// A short, truthful description of the socket layer, for the start-up report.
std::string socket_layer_description();

// Whether the system knows the protocol "tcp" (the protocols database, or
// the built-in protocol number when that database is missing).
bool tcp_protocol_known() noexcept;

// The port of `service` for protocol "tcp" in the services database, or -1.
int service_port(const char* service) noexcept;

// Splits a host text into the host and the port it names: "name:port",
// "[v6address]:port", "[v6address]", a bare IPv6 literal (more than one
// colon, no port) or a plain name. `port` is 0 when the text names none.
// False when the port part is not a decimal number from 1 to 65535 or a
// bracket is not closed.
bool split_host_port(std::string_view text, std::string& host, int& port);

// One spelling for every way of writing the same TCP endpoint, so that pins
// and journals compare them: the host in lower case without a trailing dot,
// numeric IPv4 in every form the resolver takes ("127.1", "127.0.0.01",
// "0x7f.1") as dotted quad, IPv4-mapped IPv6 as its IPv4 address, other IPv6
// in its shortest form in brackets, and always a port ("kestrane" of the
// services database, else `default_port`, when the text names none). A text
// that does not split is kept, in lower case.
std::string canonical_endpoint(std::string_view host_text, int default_port);

// The same for a modem line's dial command: "modem:" and the command in
// lower case without blanks and dashes ("ATDT 555-0100" is "modem:atdt5550100").
std::string canonical_dial(std::string_view dial_command);

struct socket_address {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Every address of `host` (a name, a dotted IPv4 or an IPv6 literal) with
// `port`, in the resolver's order; empty (last error set) when it has none.
std::vector<socket_address> resolve_host(const char* host, int port);

// A new stream socket connected to `to` within `timeout_ms` (0 or less: no
// limit of our own), or -1 with the last error set: 10060 when the time ran
// out, ECANCELED when the transfer was cancelled while waiting.
int connect_stream(const socket_address& to, int timeout_ms) noexcept;

// One receive of up to `size` bytes: the count, 0 when the peer closed the
// stream gracefully, -1 with the last error set. Interrupted calls are resumed.
long socket_receive(int sock, char* buffer, std::size_t size) noexcept;

// One send of up to `size` bytes that never blocks: the count sent (0 when
// the stream has no room now), or -1 with the last error set. A peer that
// went away gives an error, never a signal.
long socket_send(int sock, const char* data, std::size_t size) noexcept;

// Moves stream bytes into a file through a kernel pipe, so that they are
// not copied through this process. Where the kernel cannot splice (the
// socket or the file does not support it, the file refuses a write) it hands
// the bytes back and stops splicing: the caller then writes them itself, as
// it does all later ones, and sees the same outcome as without a pipe.
class stream_to_file {
  public:
    stream_to_file() noexcept;
    ~stream_to_file();
    stream_to_file(const stream_to_file&) = delete;
    stream_to_file& operator=(const stream_to_file&) = delete;

    // False once splicing has been given up (or no pipe could be made).
    bool usable() const noexcept { return pipe_[0] >= 0; }

    // Takes up to `size` bytes off the stream: the count, 0 when the peer
    // closed the stream gracefully, -1 with the last error set. Of the bytes
    // taken, the last `spilled` did not reach the file; they are in `spill`
    // (at least `size` bytes of room) for the caller to write.
    long move(int sock, int file, std::size_t size, char* spill, std::size_t& spilled) noexcept;

  private:
    void give_up() noexcept;
    int pipe_[2] = {-1, -1};
};

// The socket's pending error in the Winsock numbering, 0 when there is none.
int socket_pending_error(int sock) noexcept;

// Closes `sock`, shutting both directions down first when `shutdown_first`.
void socket_close(int sock, bool shutdown_first) noexcept;

// Closes the socket with a reset (SO_LINGER 0): what is still in its send
// queue is thrown away and never reaches the peer.
void socket_abort(int sock) noexcept;

// The code of the error that ended the stream (a reset, say), 0 while it stands.
int socket_broken(int sock) noexcept;

// Bytes written to the socket that have not yet left this machine (its
// unsent queue); 0 when that cannot be told.
std::size_t socket_unsent(int sock) noexcept;

} // namespace kestrane::platform
