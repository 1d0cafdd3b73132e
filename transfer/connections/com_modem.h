// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The connection over a Hayes-style modem on a serial port.
#pragma once

#include "connection.h"
#include "platform/interruption.h"
#include "platform/serial_port.h"

#include <optional>
#include <string>

namespace kestrane {

class com_modem final : public connection {
  public:
    static constexpr int read_slice_ms = 20000;  // one read waits this long for a byte
    static constexpr int write_limit_ms = 20000; // one write must be done within this
    static constexpr int hang_up_wait_ms = 1500; // DTR stays down this long

    // Opens the port "COM<port>" (see platform::serial_device), sets it up
    // from `definition` ("baud=%ld parity=%c data=%c stop=%s") in raw mode
    // with hardware handshake and DTR raised, reports "Dialing " and the
    // `dial` command, sends it with a CR and reads lines until one contains
    // "CONNECT", which it reports. Raises kstn_xcpt_conn_closed when the port
    // cannot be opened or set up, or the definition is missing, empty or not
    // accepted (nothing has been sent then), or no CONNECT came within
    // `connect_limit_ms` of the dial command (ERROR 10060; 0: no limit), and
    // kstn_xcpt_conn_error when the modem answers with a result word such as
    // "BUSY" or "NO CARRIER".
    com_modem(const char* dial, const char* definition, int port, int connect_limit_ms = 0);

    // Hangs up.
    ~com_modem() override;

    // The next byte from the line. Waits in slices of 20 seconds, up to the
    // idle limit (while dialing: what is left of the connect limit), while
    // the line reports no errors; a failed read, or line errors after a
    // silent slice ("COM read error (<bits>)"), raise kstn_xcpt_conn_error.
    char readbyte() override;

    // A line as the base reads it; a line that is exactly one of the modem's
    // result words ("RING", "NO CARRIER", "ERROR", "NO DIALTONE", "BUSY",
    // "NO ANSWER", "login", "TIMEOUT") is reported and raises
    // kstn_xcpt_conn_error, at dialing and at any later time.
    void cin(char* buffer, int size) override;

    // Receives an armoured text: lines up to and including the second one
    // that begins with "-----", each written with a LF line end, progress
    // being the growing count of characters without line ends.
    void recvfile(const char* path) override;

    // The same text a line at a time (see connection::recvfile_part), each
    // line with its LF; the progress count as recvfile's.
    std::size_t recvfile_part(char* buffer, std::size_t size) override;

    // Writes the text in one write; a failed or short write, or line errors
    // afterwards ("COM write error (<bits>)"), raise kstn_xcpt_conn_error.
    void sendstr(const char* text) override;

    // Throws away the unsent output, drops DTR, waits 1500 ms and closes the
    // port; nothing when closed.
    void hang_up() noexcept;
    void abort_line() noexcept override { hang_up(); }

  protected:
    std::uint64_t unsent_bytes() noexcept override { return handle.unsent(); }
    [[noreturn]] void stop_cancelled() override { cancelled(); }
    [[noreturn]] void stop_silent() override { timed_out(); }

  private:
    [[noreturn]] void fail(bool is_error);
    [[noreturn]] void cancelled();
    [[noreturn]] void timed_out();

    std::optional<platform::deadline> dialing_;

    platform::serial_port handle;

    // recvfile_part's place in the incoming text.
    std::string file_line_;
    std::size_t file_offset_ = 0;
    int file_dash_lines_ = 0;
    long file_received_ = 0;
    bool file_ended_ = false;
};

} // namespace kestrane
