// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "balancer.h"

#include "sandbox.h"
#include "service_peer.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Puts a real HAProxy in front of test nodes on the loopback address. The packaged configuration
// is rewritten for local ports and a faster health check, then saved in the test's folder, and the
// constructor starts the program on it. It returns only once a node's greeting has come through
// the front port, so a caller can connect at once; the nodes must therefore be running first. The
// destructor stops the process and collects it.
extern char** environ;

namespace kestrane::test {

// Empty when neither path is executable, which lets a caller find out before starting anything.
std::string haproxy_program() {
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

// The zeroed address asks for port 0, so the kernel picks an unused one and getsockname reads it
// back. The socket is closed again so that the caller can bind the port.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string haproxy_config(int front, const std::vector<int>& nodes, int check_ms) {
    std::string text = read_file(KESTRANE_SOURCE_DIR "/packaging/haproxy/haproxy.cfg");
    text = std::regex_replace(text, std::regex("bind :667"),
                              "bind 127.0.0.1:" + std::to_string(front));
    text = std::regex_replace(text, std::regex("inter 2s"),
                              "inter " + std::to_string(check_ms) + "ms");
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        std::smatch m;
        if (std::regex_search(line, m, std::regex("server node([0-9]+) 10\\.0\\.0\\.1[0-9]:667"))) {
            const std::size_t n = std::stoul(m[1].str());
            if (n > nodes.size()) continue;
            line = "    server node" + m[1].str() + " 127.0.0.1:" + std::to_string(nodes[n - 1]);
        }
        out += line + "\n";
    }
    return out;
}

haproxy_process::haproxy_process(const std::filesystem::path& folder, int front,
                                 const std::vector<int>& nodes, int check_ms)
    : front_(front), log_(folder / "haproxy.log") {
    const auto config = folder / "haproxy.cfg";
    std::ofstream(config) << haproxy_config(front, nodes, check_ms);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Order matters: descriptor 1 is opened on the log first, then 2 is made a copy of it, so both
    // streams end up there.
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = haproxy_program();
    // The -db option keeps HAProxy in the foreground, so pid_ remains the process to watch and to
    // stop.
    std::vector<std::string> text{program, "-db", "-f", config.string()};
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    // Up when a node greets through it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // An early exit, for instance over a rejected configuration, ends the wait at once. The
        // child has been collected by this call, so pid_ is cleared to keep later code from
        // signalling a reused number.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        // Connecting or reading may fail while HAProxy or the nodes are still coming up; that just
        // means another try after 50 ms.
        try {
            line_peer peer(connect_loopback(front), std::chrono::seconds(2));
            if (peer.read_line().rfind("KESTRANE: ", 0) == 0) return;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string why = output();
    // The destructor does not run when a constructor throws, so the child must be killed and
    // collected here.
    if (pid_ > 0) ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("HAProxy did not come up: " + why);
}

haproxy_process::~haproxy_process() {
    // Zero or a negative pid would make kill address a whole group of processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string haproxy_process::output() const {
    return read_file(log_);
}

} // namespace kestrane::test
