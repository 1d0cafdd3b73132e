// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-service's answer to a password guess: how long the verdict takes
// for an unknown filer id and for a locked-out one, each against a wrong
// password for a known filer measured in the same run (the baseline). A
// guesser who could tell an unknown id by the delay would learn which filer
// ids exist, so that ratio should stay near 1; a locked-out attempt costs
// no hash at all (unknown ids are locked alike, so it tells nothing) and
// its ratio is far below 1. Every
// attempt comes from an address of its own (127.0.x.y), so that the
// per-address throttle does not mix into the figures.
//
// Usage: kestrane_refusal_bench [--table] [rounds]   (default 15)
#include "baseline.h"
#include "pgp_client.h"
#include "table.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane::bench;
using clock_type = std::chrono::steady_clock;

namespace {

const std::string service_user = "KESTRANE-SERVICE";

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

// The next line without its end, or nothing after 20 s of silence or at
// the end of the stream.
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
        if (::poll(&p, 1, 20000) <= 0) return std::nullopt;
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

// One conversation; the time from the request's last byte to the verdict.
double attempt(kestrane::test::pgp_client& client, int port, const std::string& source,
               const std::string& filer, const std::string& password, std::string* verdict) {
    const int fd = connect_from(port, source);
    if (fd < 0) return -1;
    std::string buffered, key;
    for (int dashes = 0; dashes < 2;) {
        const auto line = read_line(fd, buffered);
        if (!line) break;
        if (line->rfind("-----", 0) == 0) ++dashes;
        if (dashes > 0) key += *line + "\n";
    }
    client.import(key);
    const std::string request = wire(client.encrypt_to(
        service_user, "Entity: IRS1\r\nFilerID: " + filer + "\r\nFilerPassword: " + password +
                          "\r\n\r\nguess\r\n\r\n"));
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    const auto sent = clock_type::now();
    *verdict = read_line(fd, buffered).value_or("");
    const double ms = std::chrono::duration<double, std::milli>(clock_type::now() - sent).count();
    ::close(fd);
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const table_output table(argc, argv);
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    const fs::path dir =
        fs::temp_directory_path() / ("kestrane-refusal-" + std::to_string(::getpid()));
    const std::string service = KESTRANE_SERVICE;
    auto run = [&](std::vector<std::string> args, const std::string& input) {
        const std::string line = "printf '%s\\n' '" + input + "' | ";
        std::string command = line + service;
        for (const auto& a : args) command += " '" + a + "'";
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    };
    // The filers keep the default hash rounds: the cost a guesser meets.
    if (!run({"init", dir.string(), "--agency", "IRS1"}, "") ||
        !run({"add-filer", dir.string(), "LOCKED"}, "the right one")) {
        std::fprintf(stderr, "cannot set up the service\n");
        return 1;
    }
    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t pid = spawn({service, "serve", dir.string(), "--listen", "127.0.0.1:0"}, out[1]);
    ::close(out[1]);
    std::string ignored;
    const std::string notice = read_line(out[0], ignored).value_or(":0");
    const int port = std::atoi(notice.substr(notice.rfind(':') + 1).c_str());

    kestrane::test::pgp_client client;
    std::string verdict;
    // Guesses from four addresses lock LOCKED out of every address it never
    // filed from.
    for (int i = 0; i < 20; ++i)
        attempt(client, port, "127.0.3." + std::to_string(i / 5 + 1), "LOCKED", "guess", &verdict);
    std::vector<double> wrong, unknown, locked;
    bool answers_right = true;
    for (int i = 0; i < rounds; ++i) {
        const std::string n = std::to_string(i + 1);
        // A known filer gets at most four wrong guesses, so it never locks.
        const std::string known = "KNOWN" + std::to_string(i / 4);
        if (i % 4 == 0 && !run({"add-filer", dir.string(), known}, "the right one")) return 1;
        wrong.push_back(attempt(client, port, "127.0.4." + n, known, "guess", &verdict));
        answers_right &= verdict == "REFUSED: unknown filer or wrong password";
        unknown.push_back(attempt(client, port, "127.0.5." + n, "NOBODY" + n, "guess", &verdict));
        answers_right &= verdict == "REFUSED: unknown filer or wrong password";
        locked.push_back(
            attempt(client, port, "127.0.6." + n, "LOCKED", "the right one", &verdict));
        answers_right &= verdict.rfind("REFUSED: too many attempts, try again in ", 0) == 0;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);

    const double w = median(wrong), u = median(unknown), l = median(locked);
    std::printf("verdict delay, median of %d (ms): wrong password %.1f, unknown filer %.1f "
                "(%.2f), locked out %.1f (%.2f); answers %s\n",
                rounds, w, u, w > 0 ? u / w : 0, l, w > 0 ? l / w : 0,
                answers_right ? "as expected" : "NOT as expected");
    table.row("refusal delay, unknown filer (vs wrong password)", u, w, "ms");
    table.row("refusal delay, locked out (vs wrong password)", l, w, "ms");
    return answers_right ? 0 : 1;
}
