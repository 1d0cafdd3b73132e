// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "modem_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kestrane::service {

// The length test comes first so that both letters can be indexed. A D may stand anywhere after
// AT, in either case: "ATDT5550100" and "atm0dt5550100" dial, "ATZ" does not.
bool is_dial_command(const std::string& line) {
    if (line.size() < 3 || (line[0] != 'A' && line[0] != 'a') || (line[1] != 'T' && line[1] != 't'))
        return false;
    return line.find_first_of("Dd", 2) != std::string::npos;
}

namespace {

// Owns the service's side of the terminal and the link to the client's side; copying is disabled
// because the destructor removes the link and closes the descriptor.
class pty_line {
  public:
    explicit pty_line(const std::filesystem::path& link) : link_(link) {
        fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 || ::grantpt(fd_) != 0 || ::unlockpt(fd_) != 0)
            throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
        char name[128];
        if (::ptsname_r(fd_, name, sizeof name) != 0)
            throw std::runtime_error(std::string("ptsname: ") + std::strerror(errno));
        // The line carries bytes as they are: no echo, no line editing, no
        // translation. The settings live with the terminal, so the client
        // finds them when it opens its side.
        termios t{};
        ::tcgetattr(fd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd_, TCSANOW, &t);

        // lstat looks at the link itself, not its target, so a link left by an earlier run is
        // replaced while a real file or folder is refused.
        struct stat st {};
        if (::lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode))
            throw std::runtime_error(link_.string() + " exists and is not a link");
        // The link is made under a second name and renamed into place, so clients see either the
        // old link or the complete new one.
        const std::string temp = link_.string() + ".new";
        ::unlink(temp.c_str());
        if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), link_.c_str()) != 0)
            throw std::runtime_error(link_.string() + ": " + std::strerror(errno));
    }
    ~pty_line() {
        ::unlink(link_.c_str());
        if (fd_ >= 0) ::close(fd_);
    }
    pty_line(const pty_line&) = delete;
    pty_line& operator=(const pty_line&) = delete;
    int fd() const { return fd_; }

  private:
    std::filesystem::path link_;
    int fd_ = -1;
};

enum class wait_result { data, stopped };

// Waits for bytes from a caller. While nobody holds the client side open the
// terminal reports a hang-up at once, so that state is polled gently.
wait_result wait_for_bytes(int fd, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        // The 200 ms limit lets the loop look at the stop flag even when no bytes come.
        const int rc = ::poll(&p, 1, 200);
        // Data is tested before the hang-up, so bytes a caller sent just before closing are still
        // read.
        if (rc > 0 && (p.revents & POLLIN)) return wait_result::data;
        if (rc > 0 && (p.revents & POLLHUP))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return wait_result::stopped;
}

// Reads one command line (ended by CR or LF). Empty when the caller hung up.
std::string read_command(int fd, const std::atomic<bool>& stop) {
    std::string line;
    // A line that reaches 256 characters is returned as it stands; what follows is read as the
    // next command.
    while (line.size() < 256) {
        if (wait_for_bytes(fd, stop) == wait_result::stopped) return {};
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return {};
        if (c == '\r' || c == '\n') {
            // Skips blank lines, such as the LF of a CR LF pair whose CR has already ended the
            // command.
            if (line.empty()) continue;
            return line;
        }
        line += c;
    }
    return line;
}

void say(int fd, const std::string& words) {
    const std::string text = "\r\n" + words + "\r\n";
    const ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

} // namespace

void serve_modem(const service_context& ctx, const modem_options& options,
                 const std::atomic<bool>& stop) {
    pty_line line(options.link);
    std::printf("modem line at %s\n", options.link.c_str());
    std::fflush(stdout);
    if (ctx.start_line) ctx.log->write(ctx.start_line("the modem line " + options.link.string()));
    const bool connects = options.answer.rfind("CONNECT", 0) == 0;
    while (!stop) {
        const std::string command = read_command(line.fd(), stop);
        if (command.empty()) continue;
        if (!is_dial_command(command)) {
            if (command.size() >= 2 && (command[0] == 'A' || command[0] == 'a'))
                say(line.fd(), "OK");
            continue;
        }
        say(line.fd(), options.answer);
        if (!connects) {
            ctx.log->write("peer=modem request=- agency=- filer=- ms=0 result=" +
                           log_quoted("answered " + options.answer));
            continue;
        }
        channel conversation(line.fd(), false, false, ctx.limits.idle_time,
                             std::chrono::steady_clock::now() + ctx.limits.open_time);
        serve_conversation(conversation, line_kind::modem, ctx, "modem", "modem");
    }
}

} // namespace kestrane::service
