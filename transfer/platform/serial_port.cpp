// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "serial_port.h"

#include "interruption.h"
#include "last_error.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kestrane::platform {

namespace {

// Drives a serial line through termios: mode text is parsed into line settings, a port number is
// turned into a device path, and the port opens, configures, reads and writes that device. open()
// must come before configure(), which sets the raw mode that the transfers expect. The descriptor
// is non-blocking, so transfers wait in wait_for, which also ends them when a stop is asked for.
// Error counters taken at opening are the baseline that take_line_errors() compares with and moves
// forward.
bool equal_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> accepted) {
    for (std::string_view a : accepted)
        if (equal_folded(value, a)) return true;
    return false;
}

// The speeds that the mode text may abbreviate by their first two digits.
long expand_baud(long value) {
    // The whole number is matched: 96 becomes 9600, while 9600 itself passes through unchanged.
    switch (value) {
    case 11:
        return 110;
    case 15:
        return 150;
    case 30:
        return 300;
    case 60:
        return 600;
    case 12:
        return 1200;
    case 24:
        return 2400;
    case 48:
        return 4800;
    case 96:
        return 9600;
    case 19:
        return 19200;
    default:
        return value;
    }
}

bool parse_baud(std::string_view value, long& baud) {
    // Nine digits at most keep the number below 1,000,000,000, which fits even a 32-bit long.
    if (value.empty() || value.size() > 9) return false;
    long number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number == 0) return false;
    baud = expand_baud(number);
    return true;
}

speed_t speed_constant(long baud) {
    switch (baud) {
    case 50:
        return B50;
    case 75:
        return B75;
    case 110:
        return B110;
    case 134:
        return B134;
    case 150:
        return B150;
    case 200:
        return B200;
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 1800:
        return B1800;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        // B0 stands for "no such speed" and configure() refuses it. parse_baud() lets a number
        // such as 12345 through, so it is caught only at that point.
        return B0;
    }
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left counts as none.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Modem-line requests that a pseudo-terminal does not know are no failure.
bool no_such_line(int error) {
    return error == ENOTTY || error == EINVAL;
}

} // namespace

bool build_line_settings(const char* text, line_settings& settings) {
    // Parsing works on a copy, so a text refused halfway leaves the caller's settings untouched.
    // Keys that the text does not mention keep the values passed in.
    line_settings result = settings;
    bool stop_given = false;
    bool any = false;
    std::string_view rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        // The last pair has no space after it; find then gives npos, and min() brings that down to
        // the end of the text.
        const std::size_t end = std::min(rest.find(' '), rest.size());
        const std::string_view pair = rest.substr(0, end);
        rest.remove_prefix(end);

        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            set_last_error(EINVAL);
            return false;
        }
        const std::string_view key = pair.substr(0, equals);
        const std::string_view value = pair.substr(equals + 1);
        // Stays false for an unknown key, which is therefore refused like a bad value.
        bool accepted = false;
        if (equal_folded(key, "baud")) {
            accepted = parse_baud(value, result.baud);
        } else if (equal_folded(key, "parity")) {
            accepted = value.size() == 1 && one_of(value, {"n", "e", "o", "m", "s"});
            if (accepted) result.parity = static_cast<char>(std::tolower(value[0]));
        } else if (equal_folded(key, "data")) {
            accepted = value.size() == 1 && value[0] >= '5' && value[0] <= '8';
            if (accepted) result.data_bits = value[0] - '0';
        } else if (equal_folded(key, "stop")) {
            accepted = true;
            stop_given = true;
            // Stop bits are counted in halves so that one and a half stays a whole number: 3.
            if (value == "1")
                result.stop_half_bits = 2;
            else if (value == "1.5")
                result.stop_half_bits = 3;
            else if (value == "2")
                result.stop_half_bits = 4;
            else
                accepted = false;
        } else if (equal_folded(key, "xon")) {
            accepted = one_of(value, {"on", "off"});
            if (accepted) result.xon_xoff = equal_folded(value, "on");
        } else if (one_of(key, {"to", "odsr", "octs", "idsr"})) {
            accepted = one_of(value, {"on", "off"}); // overridden by the forced settings
        } else if (equal_folded(key, "dtr")) {
            // Only the spelling is checked here and for rts; the value is not kept, because
            // configure() sets the handshake itself.
            accepted = one_of(value, {"on", "off", "hs"});
        } else if (equal_folded(key, "rts")) {
            accepted = one_of(value, {"on", "off", "hs", "tg"});
        }
        if (!accepted) {
            set_last_error(EINVAL);
            return false;
        }
        any = true;
    }
    // A null, empty or blank text names no setting and is refused.
    if (!any) {
        set_last_error(EINVAL);
        return false;
    }
    // The slowest classic speed sends two stop bits unless told otherwise.
    if (result.baud == 110 && !stop_given) result.stop_half_bits = 4;
    settings = result;
    return true;
}

std::string serial_device(int port) {
    const std::string variable = "KESTRANE_COM" + std::to_string(port);
    if (const char* path = std::getenv(variable.c_str()); path != nullptr && path[0] != '\0')
        return path;
    // Ports count from 1 and devices from 0, so port 1 is /dev/ttyS0 unless KESTRANE_COM1 names
    // another path.
    return "/dev/ttyS" + std::to_string(port - 1);
}

bool serial_port::open(const std::string& path) {
    // Gives up a line already held, so a failed open leaves the port closed.
    close();
    // Non-blocking, so that opening a line whose carrier is down returns at
    // once; reads and writes wait with poll and their own time limits.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_last_error(errno);
        return false;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        set_last_error(ENOTTY);
        return false;
    }
    // No sharing: later opens of the device fail while this one holds it.
    if (::ioctl(fd, TIOCEXCL) != 0 && !no_such_line(errno)) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(fd);
        set_last_error(error);
        return false;
    }
    fd_ = fd;
    // Errors counted before this opening are not reported later. A device without counters starts
    // from zeros.
    if (!read_counts(seen_)) seen_ = counts{};
    return true;
}

bool serial_port::configure(const line_settings& settings) {
    termios mode{};
    if (::tcgetattr(fd_, &mode) != 0) {
        set_last_error(errno);
        return false;
    }
    const speed_t speed = speed_constant(settings.baud);
    // Termios makes one and a half stop bits only with five data bits.
    const bool sane = settings.data_bits >= 5 && settings.data_bits <= 8 &&
                      settings.stop_half_bits >= 2 && settings.stop_half_bits <= 4;
    if (speed == B0 || !sane || (settings.stop_half_bits == 3 && settings.data_bits != 5)) {
        set_last_error(EINVAL);
        return false;
    }
    ::cfmakeraw(&mode);
    // Clears what an earlier user may have left on the line, so that the size, parity and stop
    // bits chosen below are the only ones set.
    mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0 to 3; eight data bits pick sizes[3], CS8.
    mode.c_cflag |= sizes[settings.data_bits - 5];
    switch (settings.parity) {
    case 'e':
        mode.c_cflag |= PARENB;
        break;
    case 'o':
        mode.c_cflag |= PARENB | PARODD;
        break;
    // CMSPAR makes the parity bit constant: with PARODD it is mark (1), without it space (0).
    case 'm':
        mode.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case 's':
        mode.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (settings.stop_half_bits > 2) mode.c_cflag |= CSTOPB;
    // Hardware handshake both ways, the receiver on, and DTR dropped when the
    // last user closes the line, so that no call outlives the program. The
    // carrier line is ignored: a lost call shows as the modem's NO CARRIER.
    // Termios has no DSR handshake or DSR sensitivity; DSR is not looked at.
    mode.c_cflag |= CRTSCTS | CREAD | CLOCAL | HUPCL;
    if (settings.xon_xoff) mode.c_iflag |= IXON | IXOFF;
    // With both at zero a read does not wait and gives 0 when nothing has arrived. That is why
    // read() waits for input first and takes a 0 after that as a lost line.
    mode.c_cc[VMIN] = 0;
    mode.c_cc[VTIME] = 0;
    if (::cfsetispeed(&mode, speed) != 0 || ::cfsetospeed(&mode, speed) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &mode) != 0) {
        set_last_error(errno);
        return false;
    }
    const int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd_, TIOCMBIS, &lines) != 0 && !no_such_line(errno)) {
        set_last_error(errno);
        return false;
    }
    return true;
}

long serial_port::read(char* buffer, std::size_t size, int timeout_ms) noexcept {
    if (fd_ < 0) {
        set_last_error(EBADF);
        return -1;
    }
    // One deadline covers all rounds, so repeated wake-ups cannot stretch the caller's limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int left = remaining_ms(deadline);
        // Must be caught before wait_for, which takes 0 as no limit. A caller's limit of 0
        // therefore returns 0 without looking for input.
        if (left == 0) return 0;
        switch (wait_for(fd_, POLLIN, left)) {
        case wait_outcome::ready:
            break;
        case wait_outcome::timed_out:
            return 0;
        case wait_outcome::cancelled:
            set_last_error(ECANCELED);
            return -1;
        case wait_outcome::failed:
            // wait_for has already set the last error.
            return -1;
        }
        const ssize_t count = ::read(fd_, buffer, size);
        if (count > 0) return static_cast<long>(count);
        // Nothing was lost, so the wait is resumed with the time that is left.
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Readable but nothing to read: the device or the far end went away.
        set_last_error(count < 0 ? errno : EIO);
        return -1;
    }
}

long serial_port::write(const char* data, std::size_t size, int timeout_ms) noexcept {
    if (fd_ < 0) {
        set_last_error(EBADF);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t done = 0;
    while (done < size) {
        // Writing comes before waiting, so even with a limit of 0 the driver is offered the data
        // once.
        const ssize_t count = ::write(fd_, data + done, size - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            set_last_error(errno);
            return -1;
        }
        const int left = remaining_ms(deadline);
        // Running out of time is not an error: if 40 of 100 bytes were taken, 40 is returned, and
        // the caller must compare that with the size.
        if (left == 0) break;
        const wait_outcome waited = wait_for(fd_, POLLOUT, left);
        if (waited == wait_outcome::cancelled) set_last_error(ECANCELED);
        // A stop or failure returns -1 even if some bytes were already taken. A timed-out wait
        // goes round for one more write before the time check ends the loop.
        if (waited == wait_outcome::cancelled || waited == wait_outcome::failed) return -1;
    }
    // These bytes have been handed to the driver, but may not have left the line yet; unsent()
    // tells how many are queued.
    return static_cast<long>(done);
}

bool serial_port::read_counts(counts& now) const noexcept {
    serial_icounter_struct icount{};
    if (fd_ < 0 || ::ioctl(fd_, TIOCGICOUNT, &icount) != 0) return false;
    // The values are given by position, so their order must match that of counts.
    now = counts{icount.frame, icount.overrun, icount.parity, icount.brk, icount.buf_overrun};
    return true;
}

unsigned serial_port::take_line_errors() noexcept {
    counts now;
    if (!read_counts(now)) return 0;
    unsigned bits = 0;
    // Each counter is compared for a difference, not for growth, so a wrapped counter is noticed
    // too. Parity errors going from 3 to 5 set one bit, without their number.
    if (now.buf_overrun != seen_.buf_overrun) bits |= line_error_rx_overflow;
    if (now.overrun != seen_.overrun) bits |= line_error_overrun;
    if (now.parity != seen_.parity) bits |= line_error_parity;
    if (now.frame != seen_.frame) bits |= line_error_frame;
    if (now.brk != seen_.brk) bits |= line_error_break;
    // Moves the baseline, so each error is reported once.
    seen_ = now;
    return bits;
}

void serial_port::drop_dtr() noexcept {
    if (fd_ < 0) return;
    // Only DTR is lowered and RTS stays as it is; a modem commonly hangs up on this.
    const int lines = TIOCM_DTR;
    ::ioctl(fd_, TIOCMBIC, &lines);
}

void serial_port::discard_output() noexcept {
    // Drops what was written but not yet transmitted; received data is kept.
    if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

std::size_t serial_port::unsent() const noexcept {
    int queued = 0;
    // 0 is also the answer for a closed port or a failed query, so it does not prove that
    // everything was sent.
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

void serial_port::close() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    // Makes a second close() do nothing, instead of closing a descriptor number that has since
    // been reused.
    fd_ = -1;
}

void sleep_ms(int ms) noexcept {
    // A stop request does not end this sleep early, unlike pause_unless_cancelled().
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace kestrane::platform
