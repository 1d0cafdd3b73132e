// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What the keyring lock and the clean-up of killed runs' scratch files cost a
// 20 MB upload through the library and kestrane-service on loopback:
//
//   turns + clean-up     the keyring turns of one transfer (two takes of the
//                        lock) and one clean-up of a scratch folder that
//                        holds 1000 files of other programs and nothing to
//                        remove: what every transfer pays, timed alone
//   after killed runs    the same upload when 20 killed runs left three
//                        1 MB files each: the first transfer removes them
//   removing alone       that removal with the turns, timed alone
//
// The baseline of every row is the upload with a clean scratch folder in the
// same run, alternated with the others. The upload after killed runs is the
// same work and should cost at most 5 % more; the other two rows are shares
// of that upload, which should stay within 1 % of it.
//
// Each upload runs in a forked child (a fresh process's keyring state); the
// figures are medians of the rounds.
//
// Usage: kestrane_outcome_bench [--table] [megabytes] [rounds]   (20, 5; at least 5)
#include "kestrane.h"
#include "library_host.h"
#include "pgp/keyring_lock.h"
#include "platform/temp_name.h"
#include "table.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane::bench;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A process id that is surely gone: a child that has ended and been reaped.
pid_t gone_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// What killed runs leave, made old enough to be judged, and other programs' files.
void litter(const fs::path& tmp) {
    const std::string megabyte(1 << 20, 'x');
    const timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    for (int run = 0; run < 20; ++run) {
        const std::string pid = std::to_string(gone_pid());
        for (int file = 0; file < 3; ++file) {
            const fs::path path = tmp / ("zev" + pid + "-" + std::to_string(file));
            std::ofstream(path, std::ios::binary) << megabyte;
            ::utimensat(AT_FDCWD, path.c_str(), old, 0);
        }
    }
    for (int i = 0; i < 1000; ++i) std::ofstream(tmp / ("other-program-" + std::to_string(i)));
    // On the disk before the clock starts: the upload must not pay the
    // write-back of the litter it is compared with.
    ::sync();
}

void clear_scratch(const fs::path& tmp) {
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("zev", 0) == 0 ||
            entry.path().filename().string().rfind("other-program-", 0) == 0)
            fs::remove(entry.path());
}

} // namespace

int main(int argc, char** argv) {
    table_output table(argc, argv);
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 20;
    const int rounds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 5);
    if (megabytes <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: kestrane_outcome_bench [--table] [megabytes] [rounds]\n");
        return 64;
    }
    const fs::path root =
        fs::temp_directory_path() / ("kestrane-outcome-bench-" + std::to_string(::getpid()));
    const fs::path svc = root / "svc", tmp = root / "tmp";
    fs::create_directories(root);
    const auto clean_up = [&] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    };
    const fs::path filing = root / "filing.pdp";
    {
        std::ofstream out(filing, std::ios::binary);
        const std::string line(63, 'F');
        for (long i = 0; i < megabytes * 1024 * 1024 / 64; ++i) out << line << '\n';
    }
    if (!make_service(svc)) {
        std::fprintf(stderr, "cannot set up the service\n");
        clean_up();
        return 1;
    }
    set_up_host(root, svc);
    const service_run service = start_service(svc);
    if (service.pid < 0 || service.port <= 0) {
        std::fprintf(stderr, "cannot start the service\n");
        clean_up();
        return 1;
    }

    bool ok = true;
    const auto upload = [&] {
        const outcome o = in_child([&] { return upload_file(filing.c_str(), nullptr, nullptr); });
        ok = ok && o.result == KESTRANE_DONE;
        return o.seconds;
    };
    std::vector<double> clean, littered, steady, removal;
    const auto turns_and_clean_up = [] {
        const auto start = std::chrono::steady_clock::now();
        { const kestrane::keyring_turn preparing; }
        { const kestrane::keyring_turn installing; }
        kestrane::platform::remove_abandoned_scratch_files("zev");
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    upload(); // warm up: the page cache, the service's first filing
    for (int round = 0; round < rounds; ++round) {
        clear_scratch(tmp);
        ::sync();
        clean.push_back(upload());
        litter(tmp);
        littered.push_back(upload());
        // The upload removed the killed runs' files and nothing else.
        std::size_t left = 0, others = 0;
        for (const auto& entry : fs::directory_iterator(tmp)) {
            const std::string name = entry.path().filename().string();
            left += name.rfind("zev", 0) == 0 ? 1 : 0;
            others += name.rfind("other-program-", 0) == 0 ? 1 : 0;
        }
        ok = ok && left == 0 && others == 1000;
        // What every transfer pays once nothing is left to remove.
        steady.push_back(turns_and_clean_up());
        litter(tmp);
        removal.push_back(turns_and_clean_up());
    }
    clear_scratch(tmp);
    stop_service(service);

    const double base = median(clean);
    const std::string size = std::to_string(megabytes) + " MB";
    std::printf("Keyring lock and scratch clean-up against an upload of %s\n", size.c_str());
    const auto row = [&](const std::string& name, const std::vector<double>& ours,
                         const char* goal) {
        kestrane::bench::samples o, b;
        o.values = ours;
        b.values = clean;
        std::printf("%-72s %10.4f %10.4f s %8.5f (goal %s)\n", name.c_str(), o.median(), base,
                    base > 0 ? o.median() / base : 0.0, goal);
        table.row(name, o, b, "s", goal);
    };
    row("keyring turns + scratch clean-up of a transfer, 1000 other files (share of an upload " +
            size + ")",
        steady, "ratio <= 0.01");
    row("upload " + size + " after 20 killed runs, their 60 MB removed (vs a clean upload)",
        littered, "ratio <= 1.05");
    row("removing what 20 killed runs left, with the turns (share of an upload " + size + ")",
        removal, "ratio <= 0.01");
    clean_up();
    if (!ok) std::fprintf(stderr, "an upload FAILED\n");
    return ok ? 0 : 1;
}
