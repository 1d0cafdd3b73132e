// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What the benchmarks that drive the transfer library share: a service
// folder run by kestrane-service, the library set up as a host sets it up,
// and each transfer run in a forked child so that its time, its peak memory
// and its messages are its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kestrane::bench {

inline const std::string service_user = "KESTRANE-SERVICE";
inline const std::string agency = "SEC";
inline const std::string filer = "F1";
inline const std::string filer_password = "bench password";
inline const std::string passphrase = "bench pass phrase";

// When a step of a transfer began, from its level-1 messages.
struct step {
    char name[40];
    double at;
};
inline constexpr int most_steps = 16;

// What one transfer in a child did; plain data, so that it crosses a pipe.
struct outcome {
    int16_t result = 0;
    double seconds = 0;
    char verdict[256] = {};
    step steps[most_steps] = {};
    int step_count = 0;
    long peak_kb = -1; // of the child, from wait4
};

// Runs kestrane-service to its end; true on status 0.
bool run_service(const std::vector<std::string>& args, const std::string& input = {});

// `init` of a service folder for the bench's agency with the bench's filer.
bool make_service(const std::filesystem::path& dir);

struct service_run {
    pid_t pid = -1;
    int port = 0; // over TCP/IP
};

// kestrane-service serving `dir` on a loopback port of the kernel's choice,
// which becomes the library's TCPHost and TCPHost_dnld; requests and filings
// of up to 4 GB are accepted.
service_run start_service(const std::filesystem::path& dir);
// Serving `dir` as a modem whose client side is at `link`.
service_run start_modem_service(const std::filesystem::path& dir,
                                const std::filesystem::path& link);
// Stops the service; its peak resident memory in KB.
long stop_service(const service_run& s);

// The environment of a host in `root` (HOME, XDG folders, TMPDIR, the trust
// file of the service in `svc`, the pass phrase), then the library's records
// and hooks, the keyrings in `root`/rings and the local key pair, made once
// before anything is timed.
void set_up_host(const std::filesystem::path& root, const std::filesystem::path& svc);

// The text of the verdict line and the level-1 steps of the transfer running
// in this process (reset by in_child).
void forget_transfer();
void take_transfer(outcome& o);

// Runs `transfer` in a forked child, with the keyring state forgotten so that
// it prepares the rings as a fresh process would.
template <typename F>
outcome in_child(F transfer) {
    outcome o;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return o;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        forget_transfer();
        const auto start = std::chrono::steady_clock::now();
        o.result = transfer();
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        take_transfer(o);
        const ssize_t ignored = ::write(pipe_fds[1], &o, sizeof o);
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    const bool got = ::read(pipe_fds[0], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    ::close(pipe_fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!got) o.result = -1;
    o.peak_kb = usage.ru_maxrss;
    return o;
}

// One line: when each step of `o` began.
void print_steps(const std::string& name, const outcome& o);

} // namespace kestrane::bench
