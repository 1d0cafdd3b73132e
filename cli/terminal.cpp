// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "terminal.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace kestrane::cli {

namespace {

// The terminal state to restore when a signal arrives while echo is off.
struct termios saved_mode;
// Read by the handler, hence a type that a signal cannot catch half written. It is set only after
// saved_mode is filled, so the handler does not apply an empty mode.
volatile sig_atomic_t echo_off = 0;

// With the default action back in place, the raised signal ends the process as if it had not been
// caught, so the parent sees death by that signal. It is blocked while the handler runs and takes
// effect on return.
extern "C" void restore_and_reraise(int signal_number) {
    if (echo_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void say(const char* text) {
    const std::size_t length = std::strlen(text);
    std::size_t done = 0;
    // write may accept only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (done < length) {
        const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads up to a line feed from a descriptor byte by byte, so that nothing
// after the line is taken from a pipe that holds more (the pass phrase may follow).
std::optional<std::string> read_line(int fd) {
    std::string line;
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        // A signal that merely interrupted the read is not the end of input.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        any = true;
        if (c == '\n') break;
        line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Tells an empty line from ended input: "\n" alone gives an empty string, no bytes at all give
    // nullopt. A last line without a line feed is still returned.
    if (!any) return std::nullopt;
    return line;
}

} // namespace

bool interactive() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool progress_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool output_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::optional<std::string> read_secret(const char* prompt) {
    struct termios mode;
    // Fails when standard input is not a terminal; the line is then read without touching modes or
    // handlers.
    const bool have_mode = ::tcgetattr(STDIN_FILENO, &mode) == 0;
    struct sigaction restore = {}, old_int = {}, old_term = {}, old_hup = {};
    if (have_mode) {
        saved_mode = mode;
        restore.sa_handler = restore_and_reraise;
        sigemptyset(&restore.sa_mask);
        ::sigaction(SIGINT, &restore, &old_int);
        ::sigaction(SIGTERM, &restore, &old_term);
        ::sigaction(SIGHUP, &restore, &old_hup);
        struct termios quiet = mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the final line feed, so later output does not continue on the
        // prompt's line.
        quiet.c_lflag |= ECHONL;
        // Set before the mode changes, so a signal arriving between the two steps still restores
        // the echo.
        echo_off = 1;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    // Asked only once the echo is off, so that nothing typed after the prompt shows.
    say(prompt);
    std::optional<std::string> line = read_line(STDIN_FILENO);
    // Undone in this order so that a signal at any point still finds the echo restored: first the
    // mode, then the flag, then the previous handlers.
    if (have_mode) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
        echo_off = 0;
        ::sigaction(SIGINT, &old_int, nullptr);
        ::sigaction(SIGTERM, &old_term, nullptr);
        ::sigaction(SIGHUP, &old_hup, nullptr);
    }
    return line;
}

std::optional<std::string> read_stdin_line() {
    return read_line(STDIN_FILENO);
}

bool ask_ok(const std::string& question) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        say((question + " [OK/cancel] ").c_str());
        const std::optional<std::string> answer = read_line(STDIN_FILENO);
        if (!answer) return false;
        std::string word;
        // Drops white space and case, so " Yes" becomes "yes". Only the first letter then counts;
        // "maybe" asks again, and five such answers mean Cancel.
        for (char c : *answer)
            if (!std::isspace(static_cast<unsigned char>(c)))
                word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word.empty() || word[0] == 'o' || word[0] == 'y') return true;
        if (word[0] == 'c' || word[0] == 'n') return false;
    }
    return false;
}

void wipe(std::string& secret) {
    // explicit_bzero is guaranteed to be carried out, whereas a memset just before clear could be
    // optimised away.
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

} // namespace kestrane::cli
