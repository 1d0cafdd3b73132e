// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-service at a filing deadline, under attack:
//  1. one password check: Argon2id at the service's cost against PBKDF2 with
//     the 600,000 rounds of earlier versions (the baseline), alternated;
//  2. filings per second of 200 filers from 200 addresses at once, with the
//     default settings (requests encrypted beforehand, so that the figure is
//     the service's), against the same crowd whose filers still have PBKDF2
//     hashes, alternated, each round on a fresh folder;
//  3. a genuine 10 KB upload beside 300 slow connections from 250 addresses
//     and beside 16 silent ones, against the same upload with no crowd,
//     alternated;
//  4. the service's resident memory holding 10,000 idle connections against
//     the same service idle.
//
// Usage: kestrane_guard_bench [--table] [--quick]   (--quick: fewer rounds)
#include "baseline.h"
#include "password_hash.h"
#include "pgp_client.h"
#include "table.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane::bench;
using clock_type = std::chrono::steady_clock;

namespace {

const std::string service_user = "KESTRANE-SERVICE";
const std::string password = "the right one";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int connect_from(int port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> read_line(int fd, std::string& buffered) {
    for (;;) {
        const auto lf = buffered.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffered.substr(0, lf);
            buffered.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        pollfd p{fd, POLLIN, 0};
        char chunk[65536];
        if (::poll(&p, 1, 60000) <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string wire(const std::string& armoured) {
    std::string out;
    for (std::size_t at = 0, lf; at < armoured.size(); at = lf + 1) {
        lf = armoured.find('\n', at);
        std::string line = armoured.substr(at, lf == std::string::npos ? lf : lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\r\n";
        if (lf == std::string::npos) break;
    }
    return out + "\x1a\n";
}

std::string request(const std::string& filer, std::size_t bytes) {
    std::string filing;
    while (filing.size() < bytes)
        filing += "line of a filing, " + std::to_string(filing.size()) + "\r\n";
    return "Entity: IRS1\r\nFilerID: " + filer + "\r\nFilerPassword: " + password + "\r\n\r\n" +
           filing + "\r\n";
}

// One conversation from `source`: the opening read, `wire_request` sent, the
// verdict line returned (empty when none came).
std::string file_once(int port, const std::string& source, const std::string& wire_request) {
    const int fd = connect_from(port, source);
    if (fd < 0) return {};
    std::string buffered;
    for (int dashes = 0; dashes < 2;) {
        const auto line = read_line(fd, buffered);
        if (!line) break;
        if (line->rfind("-----", 0) == 0) ++dashes;
    }
    ::send(fd, wire_request.data(), wire_request.size(), MSG_NOSIGNAL);
    const std::string verdict = read_line(fd, buffered).value_or("");
    ::close(fd);
    return verdict;
}

struct service {
    fs::path dir;
    pid_t pid = -1;
    int port = 0;
    ~service() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A service folder with `filers` filers, their hashes written straight into
// the list (made on every core: the figures are the service's, not the setup's).
std::unique_ptr<service> start_service(const fs::path& dir, int filers, bool pbkdf2) {
    auto s = std::make_unique<service>();
    s->dir = dir;
    if (!run({KESTRANE_SERVICE, "init", dir.string(), "--agency", "IRS1"})) return nullptr;
    std::vector<std::string> lines(static_cast<std::size_t>(filers));
    std::vector<std::thread> makers;
    std::atomic<int> next{0};
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        makers.emplace_back([&] {
            for (int i; (i = next++) < filers;)
                lines[static_cast<std::size_t>(i)] =
                    "F" + std::to_string(i) + " " +
                    (pbkdf2 ? kestrane::service::hash_password(password)
                            : kestrane::service::hash_password_argon2id(password));
        });
    for (auto& m : makers) m.join();
    std::ofstream list(dir / "private" / "filers", std::ios::binary | std::ios::app);
    for (const auto& l : lines) list << l << "\n";
    list.close();
    int out[2];
    if (::pipe(out) != 0) return nullptr;
    s->pid = spawn({KESTRANE_SERVICE, "serve", dir.string(), "--listen", "127.0.0.1:0"}, out[1]);
    ::close(out[1]);
    std::string buffered;
    const std::string notice = read_line(out[0], buffered).value_or(":0");
    s->port = std::atoi(notice.substr(notice.rfind(':') + 1).c_str());
    return s->port > 0 ? std::move(s) : nullptr;
}

long rss_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    const table_output table(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const fs::path root =
        fs::temp_directory_path() / ("kestrane-guard-" + std::to_string(::getpid()));
    fs::create_directories(root);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    // 1. One password check.
    {
        const std::string argon = kestrane::service::hash_password_argon2id(password);
        const std::string pbkdf2 = kestrane::service::hash_password(password);
        std::vector<double> a, p;
        for (int i = 0; i < (quick ? 5 : 9); ++i) {
            auto t = clock_type::now();
            kestrane::service::verify_password(password, argon);
            a.push_back(since(t) * 1000);
            t = clock_type::now();
            kestrane::service::verify_password(password, pbkdf2);
            p.push_back(since(t) * 1000);
        }
        std::printf("one password check, median of %zu: Argon2id (19 MiB, 2 passes) %.1f ms, "
                    "PBKDF2-SHA256 600,000 rounds %.1f ms (%.2f)\n",
                    a.size(), median(a), median(p), median(a) / median(p));
        table.row("password check: Argon2id m=19MiB t=2 (vs PBKDF2 600k)", median(a), median(p),
                  "ms");
    }

    // 2. 200 filers from 200 addresses at once.
    {
        const int filers = 200;
        std::vector<double> argon_rate, pbkdf2_rate;
        int accepted_all = 0, expected = 0;
        for (int round = 0; round < (quick ? 1 : 3); ++round) {
            for (const bool pbkdf2 : {false, true}) {
                auto s = start_service(
                    root / ("crowd-" + std::to_string(round) + (pbkdf2 ? "-p" : "-a")), filers,
                    pbkdf2);
                if (!s) return 1;
                kestrane::test::pgp_client client; // this service's key only
                std::ifstream key(s->dir / "service-key.asc");
                client.import(std::string((std::istreambuf_iterator<char>(key)), {}));
                std::vector<std::string> requests;
                for (int i = 0; i < filers; ++i)
                    requests.push_back(wire(client.encrypt_to(
                        service_user, request("F" + std::to_string(i), 10 * 1024))));
                std::atomic<int> accepted{0};
                std::vector<std::thread> crowd;
                const auto start = clock_type::now();
                for (int i = 0; i < filers; ++i)
                    crowd.emplace_back([&, i] {
                        const std::string from = "127.0.3." + std::to_string(i + 1);
                        if (file_once(s->port, from, requests[static_cast<std::size_t>(i)])
                                .rfind("ACCEPTED ", 0) == 0)
                            ++accepted;
                    });
                for (auto& t : crowd) t.join();
                const double seconds = since(start);
                (pbkdf2 ? pbkdf2_rate : argon_rate).push_back(filers / seconds);
                accepted_all += accepted;
                expected += filers;
            }
        }
        std::printf("200 filers from 200 addresses, default settings, median of %zu: %.0f "
                    "filings/s with Argon2id hashes, %.0f filings/s with PBKDF2 hashes; %d of %d "
                    "accepted\n",
                    argon_rate.size(), median(argon_rate), median(pbkdf2_rate), accepted_all,
                    expected);
        table.row("filings/s, 200 filers from 200 addresses (vs PBKDF2 hashes)", median(argon_rate),
                  median(pbkdf2_rate), "1/s", -1, "figure >= 100");
    }

    // 3 and 4 on one service.
    {
        auto s = start_service(root / "crowd-slow", 1, false);
        if (!s) return 1;
        kestrane::test::pgp_client client;
        std::ifstream key(s->dir / "service-key.asc");
        client.import(std::string((std::istreambuf_iterator<char>(key)), {}));
        auto genuine = [&] {
            const std::string r = wire(client.encrypt_to(service_user, request("F0", 10 * 1024)));
            const auto t = clock_type::now();
            const bool ok = file_once(s->port, "127.0.0.9", r).rfind("ACCEPTED ", 0) == 0;
            return ok ? since(t) : -1.0;
        };
        struct crowd_case {
            const char* name;
            int connections;
            int addresses;
            bool slow;
        };
        for (const crowd_case c : {crowd_case{"300 slow from 250 addresses", 300, 250, true},
                                   crowd_case{"16 silent from 16 addresses", 16, 16, false}}) {
            std::vector<double> with, without;
            for (int round = 0; round < (quick ? 3 : 5); ++round) {
                without.push_back(genuine());
                std::vector<int> fds;
                for (int i = 0; i < c.connections; ++i) {
                    const int host = i % c.addresses;
                    fds.push_back(connect_from(s->port, "127.0.4" + std::to_string(host / 200) +
                                                            "." + std::to_string(1 + host % 200)));
                }
                std::atomic<bool> done{false};
                // A byte every second from each slow one while the upload runs.
                std::thread trickle([&] {
                    while (c.slow && !done) {
                        for (const int fd : fds)
                            if (fd >= 0) ::send(fd, "-", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                        for (int w = 0; w < 10 && !done; ++w)
                            std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                });
                with.push_back(genuine());
                done = true;
                trickle.join();
                for (const int fd : fds)
                    if (fd >= 0) ::close(fd);
            }
            std::printf("genuine 10 KB upload beside %s, median of %zu: %.3f s (alone %.3f s)\n",
                        c.name, with.size(), median(with), median(without));
            table.row(std::string("10 KB upload beside ") + c.name + " (vs alone)", median(with),
                      median(without), "s");
        }

        const long idle_kb = rss_kb(s->pid);
        std::vector<int> idle;
        for (int i = 0; i < 10000; ++i) {
            const int fd = connect_from(s->port, "127.0.5" + std::to_string(i / 250 / 200) + "." +
                                                     std::to_string(1 + (i / 250) % 200));
            if (fd >= 0) idle.push_back(fd);
        }
        // Held once each has had its opening.
        for (const int fd : idle) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 20000);
        }
        const long held_kb = rss_kb(s->pid);
        std::printf("resident memory: %.1f MB holding %zu idle connections, %.1f MB idle "
                    "(%.1f MB for the connections)\n",
                    held_kb / 1024.0, idle.size(), idle_kb / 1024.0, (held_kb - idle_kb) / 1024.0);
        table.row("service memory with 10,000 idle connections (vs none)", held_kb / 1024.0,
                  idle_kb / 1024.0, "MB");
        for (const int fd : idle) ::close(fd);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
