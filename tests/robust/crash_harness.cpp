// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "crash_harness.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrane::test {

std::vector<std::string> traced_steps(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env) {
    auto traced = env;
    traced.emplace_back("KESTRANE_CRASH_TRACE=1");
    const process_result r = run_process(argv, traced);
    if (r.status != 0) throw std::runtime_error(argv[0] + " failed while traced: " + r.err);
    std::vector<std::string> steps;
    std::istringstream lines(r.err);
    std::string word, name;
    long n = 0;
    while (lines >> word) {
        if (word != "step") continue;
        lines >> n >> name;
        steps.push_back(name);
    }
    return steps;
}

process_result run_crashing_at(const std::vector<std::string>& argv, std::size_t step, bool torn,
                               std::vector<std::string> env) {
    env.push_back("KESTRANE_CRASH_AT=" + std::to_string(step));
    if (torn) env.emplace_back("KESTRANE_CRASH_TORN=1");
    return run_process(argv, env);
}

running_program::running_program(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
}

running_program::~running_program() {
    if (pid_ > 0) kill();
}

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
        if (!read_more(std::chrono::milliseconds(10)) && ended()) {
            while (read_more()) {
            }
            return out_.find(text) != std::string::npos;
        }
    }
    return true;
}

bool running_program::ended() const {
    siginfo_t info{};
    return pid_ <= 0 ||
           (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_);
}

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
    while (read_more(std::chrono::milliseconds(1000))) {
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    result.out = out_;
    return result;
}

process_result run_killed_after(const std::vector<std::string>& argv,
                                std::chrono::microseconds delay,
                                const std::vector<std::string>& env, const std::string& mark) {
    running_program program(argv, env);
    using clock = std::chrono::steady_clock;
    if (!mark.empty()) program.wait_for(mark, std::chrono::seconds(10));
    // Keep the pipe empty while waiting, so the program never blocks on it.
    const auto deadline = clock::now() + delay;
    for (auto now = clock::now(); now < deadline; now = clock::now())
        program.read_more(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    return program.kill();
}

std::vector<std::string> strays(const std::filesystem::path& folder,
                                const std::set<std::string>& expected) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (!expected.count(name)) found.push_back(name);
    }
    return found;
}

} // namespace kestrane::test
