// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// TCP streams on the POSIX socket layer. Every failing call leaves its reason
// as the thread's last error in the Winsock numbering (10061 refused, 10054
// reset, 11001 host not found, ...), which is what the error boxes show.
#pragma once

#include <cstddef>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace kestrane::platform {

// A short, truthful description of the socket layer, for the start-up report.
std::string socket_layer_description();

// Whether the system knows the protocol "tcp" (the protocols database, or
// the built-in protocol number when that database is missing).
bool tcp_protocol_known() noexcept;

// The port of `service` for protocol "tcp" in the services database, or -1.
int service_port(const char* service) noexcept;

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

// Bytes written to the socket that have not yet left this machine (its
// unsent queue); 0 when that cannot be told.
std::size_t socket_unsent(int sock) noexcept;

} // namespace kestrane::platform
