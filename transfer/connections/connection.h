// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The line-oriented link to the filing service, and its two transports.
//
// A conversation makes exactly one connection, on the heap, and deletes it
// through this base when it ends; there is no open or close call:
//
//   #include "connections/tcp_socket.h"   TCP/IP, method 0
//   std::unique_ptr<connection> link = std::make_unique<tcp_socket>(INI.TCPHost);
//       (the "kestrane" port of the services database, else 667; a port in
//       the host text, "host:port" or "[v6address]:port", wins over both)
//
//   #include "connections/com_modem.h"    dial-up, method 1
//   std::unique_ptr<connection> link = std::make_unique<com_modem>(
//       COMstate.COMdial, mode_text, COMstate.COMport);
//       (mode_text made with "baud=%ld parity=%c data=%c stop=%s")
//
// Constructors return connected or raise; every operation either succeeds or
// raises. Before anything is raised the user has been told (an error box,
// a message line, or both) and the transport has been closed, so the catcher
// only decides the result and deletes the object; deleting a closed
// connection closes nothing twice. What is raised (transfer/base/exceptions.h):
//
//   kstn_xcpt_conn_closed  the line could not be opened (a refused or failed
//                          connect, an unknown host, a port or mode text that
//                          is not accepted), the peer closed or reset it, or
//                          a time limit passed (ERROR 10060)
//   kstn_xcpt_conn_error   a transport error on an open line, a short send,
//                          line errors on the serial port, or a modem result
//                          word ("BUSY", "NO CARRIER", ...) read as a line
//   kstn_xcpt_cancelled    the transfer was cancelled while the line was
//                          being opened or waited on (nothing is shown)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane {

// The size of the buffer every reader of lines passes to `cin`.
inline constexpr int line_limit = 32768;

class connection {
  public:
    virtual ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // One byte from the peer; waits until there is one.
    virtual char readbyte() = 0;

    // One line into `buffer` (of `size` bytes), NUL-terminated, without its
    // CR and LF characters; CRs are dropped wherever they stand. A line that
    // does not fit is cut to `size` - 1 characters: the character that filled
    // the buffer is lost and the rest of the line comes with the next call.
    // The first cut line of a connection shows an "(Input line truncated.)"
    // box; a peer that sends more than max_long_lines such lines is stopped
    // (a line, the line aborted, kstn_xcpt_conn_closed). Reads nothing beyond
    // the line's LF, so what follows stays for the next reader.
    virtual void cin(char* buffer, int size);
    static constexpr int max_long_lines = 16;

    // Creates or truncates `path` and writes the incoming file into it
    // byte for byte, reporting progress and ending the progress run with -1.
    // Where the file ends is the transport's matter.
    virtual void recvfile(const char* path) = 0;

    // The incoming file as recvfile receives it, a block at a time, for a
    // reader that takes it as it comes: fills up to `size` bytes and returns
    // how many, 0 once the file has ended (every later call too). Reports the
    // running count after each block and ends the progress run at the end.
    // Raises as recvfile does.
    virtual std::size_t recvfile_part(char* buffer, std::size_t size) = 0;

    // Sends the bytes of `text` without its NUL; nothing is added. Returns
    // once the transport has taken them, which may be long before they leave
    // the machine (see drain).
    virtual void sendstr(const char* text) = 0;

    // Bytes handed to sendstr so far, and how many of them have left this
    // machine: the transport's own unsent queue (the socket's, the serial
    // line's) is not counted.
    std::uint64_t bytes_sent() const noexcept { return sent_; }
    std::uint64_t bytes_departed() noexcept;

    // Returns once every byte handed to sendstr has left this machine,
    // calling `departed` with bytes_departed() whenever it grows. Waits as a
    // write waits: a queue that does not move for the idle limit, the
    // deadline, a cancel and the line's end stop it as they stop a write.
    void drain(const std::function<void(std::uint64_t)>& departed);
    // True once a drain saw everything handed to sendstr leave, and nothing
    // was sent after it.
    bool delivered() const noexcept { return sent_ > 0 && drained_upto_ == sent_; }

    // Ends the line at once: whatever is still queued is thrown away, never
    // delivered (a TCP reset; the serial line's output flushed and the modem
    // hung up). Nothing when already closed.
    virtual void abort_line() noexcept {}
    // The first non-empty line the service sends, after reporting
    // "Waiting for server response..."; reports it as "Server response : ".
    std::string await_response();

    // While set, failures and the peer's end of the line raise as usual but
    // tell the user nothing: for reads after the verdict, where an end of the
    // line is an answer too.
    void set_quiet(bool quiet) noexcept { quiet_ = quiet; }

    // Bytes the transport has taken off the line so far.
    std::uint64_t bytes_received() const noexcept { return received_; }
    // The longest the peer may stay silent, in milliseconds, while a read
    // waits for a byte or a write for room; past it the operation shows
    // "ERROR 10060" and raises kstn_xcpt_conn_closed. 0, the default, waits
    // without limit. Every wait also ends when the transfer is cancelled,
    // which closes the line and raises kstn_xcpt_cancelled.
    void set_idle_limit(int ms) noexcept { idle_ms_ = ms; }
    int idle_limit() const noexcept { return idle_ms_; }

    // A point past which the conversation stops whatever the peer does:
    // `ms` from now (0 or less: none), moved out by one second for every
    // `bytes_per_second` bytes received from here on when that is not 0. Past
    // it a read or write reports `why` at step level, aborts the line and
    // raises kstn_xcpt_conn_closed. Replaces an earlier deadline.
    void set_deadline(int ms, std::string why, std::uint32_t bytes_per_second = 0);

    // The most bytes recvfile takes; 0, the default, no bound. Past it the
    // file is closed, the user told download_too_large(), and
    // kstn_xcpt_conn_error raised: nothing of it is installed.
    void set_download_limit(std::uint64_t bytes) noexcept { download_limit_ = bytes; }

  protected:
    connection();

    bool quiet() const noexcept { return quiet_; }

    // Input the transport delivered that no reader has consumed yet. Readers
    // take it before asking the transport again, so that a line reader never
    // swallows the start of a file that follows the line.
    bool has_input() const noexcept { return next_ < end_; }
    char take_input() noexcept { return input_[next_++]; }
    std::string_view unread_input() const noexcept { return {input_.get() + next_, end_ - next_}; }
    void discard_input() noexcept { next_ = end_ = 0; }
    // Copies up to `size` bytes of the unread input out, consuming them.
    std::size_t take_input(char* buffer, std::size_t size) noexcept;

    // Room for the next delivery from the transport, and its count.
    char* input_space() noexcept { return input_.get(); }
    static constexpr std::size_t input_capacity = 1024 * 1024;
    void input_received(std::size_t count) noexcept {
        next_ = 0;
        end_ = count;
        received_ += count;
    }
    // For bytes a transport moves past the input buffer (a received file).
    void count_received(std::size_t count) noexcept { received_ += count; }

    // Raises as set_download_limit says when `total` bytes pass the bound.
    void check_download_size(std::uint64_t total) const;

    // How long the next wait may last: the idle limit, cut to what is left
    // of the deadline (0: no limit).
    int wait_limit_ms() const noexcept;
    // Stops the conversation as set_deadline says when its deadline has
    // passed; transports call it before each read or write, and with
    // `timed_out` after a wait of wait_limit_ms() that timed out.
    void check_deadline(bool timed_out = false);
    // Counts bytes the transport took in sendstr.
    void count_sent(std::size_t count) noexcept { sent_ += count; }
    // Bytes handed over that have not yet left the machine.
    virtual std::uint64_t unsent_bytes() noexcept { return 0; }
    // Raises as a failed write would when the line has ended under a drain
    // (a reset leaves the unsent count standing for ever).
    virtual void check_line() {}
    // What a wait in drain ends with when the transfer is cancelled, or when
    // nothing moved for the idle limit: as the transport's own waits end.
    [[noreturn]] virtual void stop_cancelled();
    [[noreturn]] virtual void stop_silent();

  private:
    // Aborts the line after telling the user `why`, then raises kstn_xcpt_conn_closed.
    [[noreturn]] void stop_overrun(const std::string& why);
    std::chrono::steady_clock::time_point deadline_end() const noexcept;

    int idle_ms_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string deadline_why_;
    std::uint32_t deadline_rate_ = 0;
    std::uint64_t received_at_deadline_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t drained_upto_ = 0;
    mutable bool wait_cut_ = false; // the last wait_limit_ms() was the deadline's
    int long_lines_ = 0;
    bool in_long_line_ = false;
    std::uint64_t download_limit_ = 0;
    std::unique_ptr<char[]> input_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    std::uint64_t received_ = 0;
    bool quiet_ = false;
};

} // namespace kestrane
