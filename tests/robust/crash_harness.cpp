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

process_result run_killed_after(const std::vector<std::string>& argv,
                                std::chrono::microseconds delay,
                                const std::vector<std::string>& env, const std::string& mark) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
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

    process_result result;
    // Reads what is there within `timeout_ms`; false once nothing came or the pipe closed.
    const auto drain = [&](int timeout_ms) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) return false;
        result.out.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    using clock = std::chrono::steady_clock;
    const auto give_up = clock::now() + std::chrono::seconds(10);
    const auto ended = [&] { // without reaping it: its status is read below
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    };
    while (!mark.empty() && result.out.find(mark) == std::string::npos && clock::now() < give_up)
        if (!drain(10) && ended()) break;
    // Keep the pipe empty while waiting, so the program never blocks on it.
    const auto deadline = clock::now() + delay;
    for (auto now = clock::now(); now < deadline; now = clock::now())
        drain(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()));
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (drain(1000)) {
    }
    ::close(out[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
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
