// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Serial ports on termios: the mode text that names the line settings, the
// device that stands for "COM<n>", and an exclusive, raw, hardware-handshaked
// port with time-limited reads and writes. Failing calls leave their errno
// as the thread's last error.
#pragma once

#include <cstddef>
#include <string>

namespace kestrane::platform {

// The line settings a mode text can name.
struct line_settings {
    long baud = 19200;
    char parity = 'n';      // 'n', 'e', 'o', 'm' or 's'
    int data_bits = 8;      // 5 to 8
    int stop_half_bits = 2; // 2 for one stop bit, 3 for one and a half, 4 for two
    bool xon_xoff = false;
};

// Adjusts `settings` by a mode text such as "baud=19200 parity=n data=8
// stop=1": blank-separated key=value pairs, keys in any order and letter
// case, with the classic abbreviations of the speeds ("96" is 9600) and the
// further keys to, xon, odsr, octs, idsr, dtr and rts. Returns false, with
// `settings` untouched and EINVAL as the last error, when the text is null
// or empty or any part of it is not accepted.
bool build_line_settings(const char* text, line_settings& settings);

// The device that stands for the port "COM<port>": the path in the
// environment variable KESTRANE_COM<port> when set, else /dev/ttyS<port-1>.
std::string serial_device(int port);

// Line-error bits, as the classic error query reports them.
inline constexpr unsigned line_error_rx_overflow = 0x0001;
inline constexpr unsigned line_error_overrun = 0x0002;
inline constexpr unsigned line_error_parity = 0x0004;
inline constexpr unsigned line_error_frame = 0x0008;
inline constexpr unsigned line_error_break = 0x0010;

class serial_port {
  public:
    serial_port() = default;
    ~serial_port() { close(); }
    serial_port(const serial_port&) = delete;
    serial_port& operator=(const serial_port&) = delete;

    // Opens the terminal device `path` for reading and writing, exclusively
    // and without making it the controlling terminal. False when it cannot
    // be opened or is no terminal.
    bool open(const std::string& path);

    bool is_open() const noexcept { return fd_ >= 0; }

    // Applies `settings` in raw mode with RTS/CTS handshake, ignoring the
    // carrier line, and raises DTR and RTS. False when the device refuses a
    // setting (a speed or stop-bit width it cannot produce, for example).
    bool configure(const line_settings& settings);

    // Waits up to `timeout_ms` for input and reads what is there, up to
    // `size` bytes: the count, 0 when the time passed without a byte, -1 when
    // the read failed or the device went away.
    long read(char* buffer, std::size_t size, int timeout_ms) noexcept;

    // Writes `size` bytes within `timeout_ms` in all: the count written (less
    // than `size` when the time ran out), or -1 when the write failed.
    long write(const char* data, std::size_t size, int timeout_ms) noexcept;

    // The line-error bits of the errors counted since the previous call (or
    // the opening); 0 on devices that keep no counts, such as pseudo-terminals.
    unsigned take_line_errors() noexcept;

    // Drops DTR, which makes a modem hang up; nothing on devices without it.
    void drop_dtr() noexcept;

    // Throws away what is written and not yet sent (the output queue).
    void discard_output() noexcept;

    // Bytes written and not yet sent; 0 when the device cannot tell.
    std::size_t unsent() const noexcept;

    void close() noexcept;

  private:
    int fd_ = -1;
    struct counts {
        int frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
    } seen_;
    bool read_counts(counts& now) const noexcept;
};

// Blocks the calling thread for `ms` milliseconds.
void sleep_ms(int ms) noexcept;

} // namespace kestrane::platform
