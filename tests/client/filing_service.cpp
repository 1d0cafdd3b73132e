// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "filing_service.h"

#include "process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the service program as a child process for tests. Construction prepares the folder with two
// commands that run to their end; start then forks the serving process and reads its notice from a
// pipe to learn the port. In pid_, out_ and port_ the value -1 means none, and stop puts all three
// back to it, so stop also cleans up when the notice is late or unusable, and start can be called
// again afterwards.
extern char** environ;

namespace kestrane::test {

namespace {

const std::string program = KESTRANE_SERVICE;

// The hash is made deliberately slow; the fewest rounds the service allows
// keep a test's start-up short without changing what is checked.
constexpr const char* test_hash_iterations = "10000";

// Waits for the command to end and turns a non-zero status into an exception carrying both output
// streams. args needs at least one entry, since the message names the first.
void run_step(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const process_result r = run_process(argv, {}, input);
    if (r.status != 0)
        throw std::runtime_error("kestrane-service " + args.at(0) + " failed: " + r.err + r.out);
}

} // namespace

filing_service::filing_service(const std::filesystem::path& folder, const std::string& agency,
                               const std::string& filer_id, const std::string& password)
    : folder_(folder) {
    run_step({"init", folder.string(), "--agency", agency});
    // Comes after init, which makes the folder the filer is added to. The password goes in as a
    // line of input, not as an argument.
    run_step({"add-filer", folder.string(), filer_id, "--iterations", test_hash_iterations},
             password + "\n");
}

filing_service::~filing_service() {
    stop();
}

void filing_service::start(std::chrono::milliseconds limit, int idle) {
    if (running()) throw std::logic_error("the service is already running");
    int out[2];
    // Both pipe ends close on exec. The copy dup2 puts on descriptor 1 does not inherit that flag,
    // so the service keeps just its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> text{program,       "serve",          folder_.string(),    "--listen",
                                  "127.0.0.1:0", "--idle-timeout", std::to_string(idle)};
    // These pointers lead into the strings of text, which must stay unchanged until execve has
    // run.
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Everything the child needs is made before the fork: a test process
    // has other threads, so the child calls nothing but system calls.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Killed when this process dies without stopping it (a crash, an
        // abort, the test runner's kill); at once if that already happened.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        if (::dup2(out[1], 1) < 0) ::_exit(127);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    if (pid_ < 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + program);
    }

    // "listening on 127.0.0.1:PORT"
    std::string notice;
    const auto until = std::chrono::steady_clock::now() + limit;
    // The time left is worked out anew for each byte, so limit covers the whole notice. If the
    // child exits early, the pipe ends and read returns 0, which fails at once instead of waiting
    // out the limit.
    while (notice.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{out_, POLLIN, 0};
        char c = 0;
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            ::read(out_, &c, 1) != 1) {
            stop();
            throw std::runtime_error("kestrane-service did not report where it listens (\"" +
                                     notice + "\")");
        }
        notice += c;
    }
    const auto colon = notice.rfind(':');
    port_ = colon == std::string::npos ? -1 : std::atoi(notice.c_str() + colon + 1);
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("unexpected notice from kestrane-service: " + notice);
    }
}

int filing_service::stop(std::chrono::milliseconds limit) {
    int result = -1;
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ended && std::chrono::steady_clock::now() < until) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            // An interrupted wait is tried again; any other error ends the loop, since there is
            // nothing left to wait for.
            ended = r == pid_ || (r < 0 && errno != EINTR);
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // SIGKILL cannot be ignored, so the wait after it may block. The result stays -1, as it
        // does for a child ended by a signal.
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        }
        pid_ = -1;
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    port_ = -1;
    return result;
}

std::string filing_service::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

} // namespace kestrane::test
