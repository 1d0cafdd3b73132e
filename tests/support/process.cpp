// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs for tests and collects their output and exit status. run_process runs one to its
// end and keeps output and errors apart, while running_program leaves it going so that a test can
// wait for text, let it finish or kill it. In running_program, read_more is the one place that
// moves bytes from the pipe to out_; wait_for, finish and kill loop over it, and kill also reaps
// the process and closes the pipe.
extern char** environ;

namespace kestrane::test {

namespace {

// Hands a program its input. A program that exits without reading it (a
// usage error, say) closes the pipe first; the write then fails with EPIPE
// instead of killing the test with SIGPIPE. Meant for small texts (a
// password line), which the pipe holds whole; a longer one is cut where the
// pipe is full.
void give_input(int fd, const std::string& input) {
    if (input.empty()) return;
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // A SIGPIPE caused by write goes to the writing thread, so blocking it in this thread is
    // enough. The old mask is restored last, once no such signal is pending.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t written = ::write(fd, input.data(), input.size());
    (void)written;
    // The signal comes with EPIPE, and also with a write cut short when the
    // program goes part way: taken off this thread's pending signals before
    // they are unblocked.
    const timespec now{0, 0};
    // The zero timeout makes this return at once when nothing is pending, which ends the loop.
    while (::sigtimedwait(&pipe_signal, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

exec_vectors::exec_vectors(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env)
    : args_text_(argv) {
    for (char** e = environ; *e != nullptr; ++e) env_text_.emplace_back(*e);
    env_text_.insert(env_text_.end(), extra_env.begin(), extra_env.end());
    // Pointers are taken only once both text vectors are complete: growing a vector moves its
    // strings and could leave earlier pointers dangling. The closing null is what exec-style calls
    // use to find the end.
    for (auto& a : args_text_) args_.push_back(a.data());
    args_.push_back(nullptr);
    for (auto& e : env_text_) env_.push_back(e.data());
    env_.push_back(nullptr);
}

running_program::running_program(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env, const std::string& input) {
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // In the child, dup2 yields descriptors without the close-on-exec flag, so 0, 1 and 2 survive
    // execv while the original pipe ends close. Output and errors share one pipe and so arrive
    // mixed in out_. If execv fails, the child exits with 127 without running the parent's
    // cleanup.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    fd_ = out[0];
    give_input(in[1], input);
    ::close(in[1]);
}

running_program::~running_program() {
    if (pid_ > 0) kill();
}

// True only when bytes were added to out_. A timeout, end of file and a failed read all give
// false, so wait_for and finish also ask ended() to tell a quiet program from a finished one.
bool running_program::read_more(std::chrono::milliseconds wait) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool running_program::wait_for(const std::string& text, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + limit;
    while (out_.find(text) == std::string::npos) {
        if (clock::now() >= until) return false;
        // The end is checked only after a read that brought nothing. The pipe can still hold text
        // written just before the exit, so it is drained before the last search decides.
        if (!read_more(std::chrono::milliseconds(10)) && ended()) {
            while (read_more()) {
            }
            return out_.find(text) != std::string::npos;
        }
    }
    return true;
}

// WNOWAIT leaves the exit status in place for waitpid in kill(). With WNOHANG, waitid also returns
// 0 while the program still runs; si_pid then stays 0, hence the comparison.
bool running_program::ended() const {
    siginfo_t info{};
    return pid_ <= 0 ||
           (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_);
}

process_result running_program::finish(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Runs until the program has ended and a read brings nothing more. Reading while it still runs
    // keeps a full pipe from blocking it.
    while (!ended() || read_more()) {
        if (std::chrono::steady_clock::now() >= until) {
            // The id is saved first because kill() sets pid_ to -1.
            const std::string name = std::to_string(pid_);
            const process_result killed = kill();
            throw std::runtime_error(
                "program " + name + " did not end within " + std::to_string(limit.count()) +
                " ms and was killed; it wrote:\n" + killed.out.substr(0, 4000));
        }
        read_more(std::chrono::milliseconds(10));
    }
    return kill(); // reaps it; the signal finds nothing to end
}

// Also the normal way to collect a result: a program that already ended keeps its own status, as
// the signal no longer changes it. An exit code of 3 gives 3, and death by SIGKILL, signal 9,
// gives 128 + 9 = 137. With pid_ at -1 the destructor does nothing further.
process_result running_program::kill() {
    process_result result;
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Collects what is left in the pipe, stopping at end of file or after a second of silence,
    // which covers a descendant that still holds the pipe open.
    while (read_more(std::chrono::milliseconds(1000))) {
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    result.out = out_;
    return result;
}

process_result run_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env, const std::string& input) {
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    exec_vectors child(argv, extra_env);

    pid_t pid = 0;
    const int rc =
        ::posix_spawn(&pid, child.argv()[0], &actions, nullptr, child.argv(), child.envp());
    // The parent's copies of the child's ends are closed next; while it held the write ends, the
    // reads below would never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    give_input(in[1], input);
    ::close(in[1]);

    process_result result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    const auto until = std::chrono::steady_clock::now() + process_limit;
    while (open_count > 0) {
        // Recomputed on each pass so that the limit covers the whole run and not each wait. Once
        // no time is left, ready becomes 0 without polling and the program is killed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        const int ready = left.count() > 0 ? ::poll(fds, 2, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            for (const auto& p : fds)
                if (p.fd >= 0) ::close(p.fd);
            throw std::runtime_error(argv[0] + " did not end within " +
                                     std::to_string(process_limit.count()) +
                                     " s and was killed; it wrote:\n" + result.out.substr(0, 4000) +
                                     "\n" + result.err.substr(0, 4000));
        }
        if (ready < 0) {
            // A signal interrupted poll, so the wait resumes with the time that remains.
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll skips negative descriptors and sets their revents to 0, so a finished
                // stream stays in the array while the other is still read.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace kestrane::test
