// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// HAProxy in front of a node, its health check asking the node's /healthz
// with the backend doc/deploy.md gives, read from the document: the node goes out of the balancer
// when its store goes and comes back with it, and filings pass through with the PROXY header
// meanwhile.
#include "monitor_fixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrane::test {
namespace {

const char* const haproxy_program = "/usr/sbin/haproxy";

// HAProxy in the foreground, its log (server state changes included) on a
// pipe the test reads line by line.
class haproxy_process {
  public:
    explicit haproxy_process(const fs::path& config) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::string program = haproxy_program, db = "-db", f = "-f", file = config.string();
        char* argv[] = {program.data(), db.data(), f.data(), file.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        log_ = std::make_unique<line_peer>(out[0], std::chrono::seconds(30));
        if (rc != 0) throw std::runtime_error("cannot start haproxy");
    }
    ~haproxy_process() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // Reads the log until a line holds `text` (bounded); that line.
    std::string wait_for(const std::string& text) {
        for (;;) {
            const std::string line = log_->read_line();
            if (line.find(text) != std::string::npos) return line;
        }
    }

  private:
    pid_t pid_ = -1;
    std::unique_ptr<line_peer> log_;
};

// The HAProxy backend doc/deploy.md gives for a check on /healthz: the
// second block of its section (the first is the command of each node).
std::string deploy_backend() {
    const std::string doc = read_file(KESTRANE_DEPLOY_DOC);
    auto at = doc.find("### A health check on /healthz");
    for (int block = 0; block < 3 && at != std::string::npos; ++block)
        at = doc.find("```\n", at + 1);
    if (at == std::string::npos) return {};
    const auto end = doc.find("```\n", at + 4);
    return doc.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(monitor_test, haproxy_takes_a_node_out_on_its_healthz_and_back) {
    if (!fs::exists(haproxy_program)) {
        ASSERT_EQ(std::getenv("CI"), nullptr) << "no " << haproxy_program;
        GTEST_SKIP() << "no " << haproxy_program << ": scripts/setup.sh installs haproxy";
    }
    start({"--proxy-from", "127.0.0.1"});
    const int front = free_port();
    // The backend of doc/deploy.md as it stands, for one node on loopback
    // addresses and with a short check interval.
    std::string backend = deploy_backend();
    ASSERT_NE(backend.find("option httpchk"), std::string::npos) << backend;
    const auto replace = [&backend](const std::string& from, const std::string& to) {
        const auto at = backend.find(from);
        if (at == std::string::npos)
            ADD_FAILURE() << "no " << from << " in:\n" << backend;
        else
            backend.replace(at, from.size(), to);
    };
    replace("inter 2s", "inter 200ms");
    replace("10.0.0.11:667", "127.0.0.1:" + std::to_string(filing_port));
    replace("check addr 10.0.9.11 port 9667",
            "check addr 127.0.0.1 port " + std::to_string(metrics_port));
    std::string one_node;
    std::istringstream lines(backend);
    for (std::string line; std::getline(lines, line);)
        if (line.find("server node2") == std::string::npos &&
            line.find("server node3") == std::string::npos)
            one_node += line + "\n";
    const fs::path config =
        box.write("haproxy.cfg", "global\n    log stdout format raw local0\n    maxconn 100\n"
                                 "defaults\n    mode tcp\n    log global\n    timeout connect 5s\n"
                                 "    timeout client 15m\n    timeout server 15m\n"
                                 "frontend kestrane\n    bind 127.0.0.1:" +
                                     std::to_string(front) +
                                     "\n    default_backend kestrane_nodes\n" + one_node);
    haproxy_process balancer(config);
    // Ready once its frontend takes connections.
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(front));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up) break;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "haproxy never listened";
        std::this_thread::sleep_for(20ms);
    }
    // Through the balancer, with the PROXY header the node insists on.
    const auto through = [&] {
        return converse(front, upload_request("IRS1", "F100", password, "via haproxy\r\n"));
    };
    EXPECT_EQ(through().rfind("ACCEPTED ", 0), 0u);

    fs::rename(dir / "inbox", dir / "inbox.away");
    const std::string down = balancer.wait_for("node1 is DOWN");
    EXPECT_NE(down.find("503"), std::string::npos) << down;
    fs::rename(dir / "inbox.away", dir / "inbox");
    balancer.wait_for("node1 is UP");
    EXPECT_EQ(through().rfind("ACCEPTED ", 0), 0u);
}

} // namespace
} // namespace kestrane::test
