// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A deadline crowd: 200 filers upload a 10 KB filing each to one
// kestrane-service at the same moment, every filer a `kestrane upload`
// process of its own with a client folder of its own (settings, keyrings,
// scratch folder). Prints how many were accepted and how many turned away,
// and the filings per second from the first start to the last verdict.
//
// The service's defaults stand as an operator would leave them (conversation
// limit, password hash of 600,000 rounds), except the per-address limit,
// lifted because every client here shares 127.0.0.1 (kestrane_guard_bench
// sends a crowd from 200 addresses). There is no hand-made baseline for a
// crowd: the table gives the rate alone.
//
// Usage: kestrane_crowd_bench [--table] [--quick]   (--quick: 50 filers)
#include "baseline.h"
#include "library_host.h"
#include "table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane::bench;

extern char** environ;

namespace {

std::string filer_id(int i) {
    char id[16];
    std::snprintf(id, sizeof id, "F%04d", i);
    return id;
}

// One client's environment: this process's, with its own folders.
std::vector<std::string> client_environment(const fs::path& home, const fs::path& svc) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        for (const char* own : {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "TMPDIR=",
                                "KESTRANE_TRUSTED_KEYS=", "KESTRANE_PASSPHRASE="})
            if (entry.rfind(own, 0) == 0) goto skip;
        env.push_back(entry);
    skip:;
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("TMPDIR=" + (home / "tmp").string());
    env.push_back("KESTRANE_TRUSTED_KEYS=" + (svc / "trusted-keys.asc").string());
    env.push_back("KESTRANE_PASSPHRASE=" + passphrase);
    return env;
}

// Starts `kestrane upload` for filer `i` in `home`; the password goes in on
// standard input, which is written and closed at once.
pid_t start_client(int i, const fs::path& home, const fs::path& svc, const fs::path& filing,
                   const std::string& host) {
    std::vector<std::string> argv{KESTRANE_CLI,      "--quiet", "upload",     filing.string(),
                                  "--method",        "tcp",     "--host",     host,
                                  "--agency",        agency,    "--filer-id", filer_id(i),
                                  "--password-stdin"};
    std::vector<std::string> env = client_environment(home, svc);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (home / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    const std::string line = filer_password + "\n";
    const ssize_t ignored = ::write(in[1], line.data(), line.size());
    (void)ignored;
    ::close(in[1]);
    return pid;
}

} // namespace

int main(int argc, char** argv) {
    table_output table(argc, argv);
    int filers = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            filers = 50;
        } else {
            std::fprintf(stderr, "usage: kestrane_crowd_bench [--table] [--quick]\n");
            return 64;
        }
    }
    const fs::path root =
        fs::temp_directory_path() / ("kestrane-crowd-bench-" + std::to_string(::getpid()));
    const fs::path svc = root / "svc", filing = root / "filing-10k.pdp";
    fs::create_directories(root);
    const auto clean_up = [&] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    };
    if (!run_service({"init", svc.string(), "--agency", agency}) ||
        !write_filing(filing, 10 * 1000)) {
        std::fprintf(stderr, "cannot set up the service\n");
        clean_up();
        return 1;
    }
    std::fprintf(stderr, "adding %d filers (a password hash each)\n", filers);
    for (int i = 1; i <= filers; ++i)
        if (!run_service({"add-filer", svc.string(), filer_id(i)}, filer_password + "\n")) {
            std::fprintf(stderr, "cannot add filer %d\n", i);
            clean_up();
            return 1;
        }

    int out[2];
    if (::pipe(out) != 0) return 1;
    // A deadline crowd comes from as many addresses as filers; here every
    // client shares 127.0.0.1, so the per-address limit is lifted to the
    // crowd's size, or it alone would pace the run at four at a time.
    const std::string per_address = std::to_string(filers);
    const pid_t service = spawn({KESTRANE_SERVICE, "serve", svc.string(), "--listen", "127.0.0.1:0",
                                 "--max-per-address", per_address.c_str()},
                                out[1]);
    ::close(out[1]);
    std::string notice;
    for (char c; notice.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) notice += c;
    ::close(out[0]);
    const std::string host = "127.0.0.1:" + notice.substr(notice.rfind(':') + 1, std::string::npos);
    const std::string host_line = host.substr(0, host.find('\n'));

    // One prepared client folder (key pair made, service pinned), copied
    // for every filer, so that the crowd starts as returning users do.
    const fs::path first = root / "client-template";
    fs::create_directories(first / "tmp");
    {
        // A filing of its own: the journal copied with the folder must not
        // know the crowd's filing yet.
        const fs::path warm_up = root / "warm-up.pdp";
        if (!write_filing(warm_up, 1000)) return 1;
        const pid_t pid = start_client(1, first, svc, warm_up, host_line);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the first client failed (%s)\n", (first / "stderr.txt").c_str());
            ::kill(service, SIGTERM);
            ::waitpid(service, nullptr, 0);
            return 1;
        }
    }
    std::vector<fs::path> homes;
    for (int i = 1; i <= filers; ++i) {
        const fs::path home = root / ("client-" + std::to_string(i));
        fs::copy(first, home, fs::copy_options::recursive);
        homes.push_back(home);
    }

    const auto start = std::chrono::steady_clock::now();
    std::map<pid_t, int> running;
    for (int i = 1; i <= filers; ++i) {
        const pid_t pid =
            start_client(i, homes[static_cast<std::size_t>(i - 1)], svc, filing, host_line);
        if (pid > 0) running[pid] = i;
    }
    int accepted = 0, turned_away = 0;
    std::map<int, int> statuses;
    std::string first_failure;
    while (!running.empty()) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) break;
        const auto found = running.find(pid);
        if (found == running.end()) continue;
        const int running_index = found->second;
        running.erase(found);
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ++statuses[code];
        if (code == 0) {
            ++accepted;
        } else {
            ++turned_away;
            if (first_failure.empty()) {
                std::ifstream err(root /
                                  ("client-" + std::to_string(running_index) + "/stderr.txt"));
                first_failure = std::string(std::istreambuf_iterator<char>(err), {});
            }
        }
    }
    const double seconds = since(start);
    const long service_kb = peak_kb(service);
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);

    const double rate = accepted / seconds;
    std::printf("%d filers at once, 10 KB each: %d accepted, %d turned away, %.2f s, %.1f "
                "filings/s; service peak %.1f MB\n",
                filers, accepted, turned_away, seconds, rate, service_kb / 1024.0);
    for (const auto& [code, count] : statuses)
        std::printf("  exit status %d: %d clients\n", code, count);
    if (!first_failure.empty()) std::printf("  the first to fail said: %s", first_failure.c_str());
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3)
        std::printf("  load average of the machine at the end: %.1f (%ld processors)\n", load[0],
                    ::sysconf(_SC_NPROCESSORS_ONLN));
    const std::string crowd = std::to_string(filers) + " filers at once, 10 KB each";
    table.row(crowd + " from one address: filings/s (no baseline)", rate, 0, "/s",
              service_kb / 1024.0);
    table.row(crowd + ": accepted of " + std::to_string(filers), accepted, filers, "n");
    clean_up();
    return accepted == filers ? 0 : 1;
}
