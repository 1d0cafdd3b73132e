// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "terminal_session.h"

#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrane::test {

// Starts the program in a child on a new pseudo-terminal and plays the person in front of it: one
// loop gathers the output into the screen text and types each reply when its cue turns up. The
// loop ends when the program closes the terminal or the time is up, and the child is then reaped
// and its end turned into one status number.
terminal_result run_on_terminal(const std::vector<std::string>& argv,
                                const std::vector<std::string>& extra_env,
                                const std::vector<reply>& replies) {
    // Built before the fork, so the child has nothing left to do but execve or _exit.
    exec_vectors child(argv, extra_env);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        ::execve(child.argv()[0], child.argv(), child.envp());
        ::_exit(127);
    }

    terminal_result result;
    std::size_t next = 0, search_from = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool killed = false;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd fd = {master, POLLIN, 0};
        // Waits at most 100 ms, so a silent program still lets the deadline be checked.
        const int ready = ::poll(&fd, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // EIO: the program closed its side of the terminal
        result.screen.append(buffer, static_cast<std::size_t>(n));
        // A loop, because one read can bring several cues; each search starts after the cue before
        // it.
        while (next < replies.size()) {
            const std::size_t at = result.screen.find(replies[next].when_shown, search_from);
            if (at == std::string::npos) break;
            search_from = at + replies[next].when_shown.size();
            const ssize_t ignored =
                ::write(master, replies[next].typed.data(), replies[next].typed.size());
            (void)ignored;
            ++next;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The kill is tested first; otherwise SIGKILL, signal 9, would be reported as 137.
    if (killed)
        result.status = -1;
    else
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace kestrane::test
