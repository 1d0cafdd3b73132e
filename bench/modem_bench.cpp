// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Bytes on a modem line: a 100 KB comma-separated filing uploaded and then
// downloaded through the transfer library and kestrane-service answering as a
// modem, counted on the pseudo-terminal between them. The bench stands on the
// line: the library dials a pseudo-terminal of the bench's own, and the bench
// carries every byte to the service's line and back, counting each way.
//
// The baseline is measured in the same run with the settings of the earlier
// round: the library compressing its request with ZLIB level 6 (Compression
// "zlib6") and the service sending downloads uncompressed (Compression
// "none"). Ours are the defaults: "auto", which is BZip2 level 9 on a modem
// line at both ends. A dial-up user pays for the bytes, so the line time at
// 19,200 bit/s (10 bits a byte) is printed beside them.
//
// Usage: kestrane_modem_bench [--table]
#include "baseline.h"
#include "library_host.h"
#include "table.h"

#include "engine/settings.h"
#include "kestrane.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrane::bench;

namespace {

struct line_counts {
    std::atomic<long> to_service{0};
    std::atomic<long> to_client{0};
};

void make_raw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

bool carry_some(int from, int to, std::atomic<long>& count) {
    char buffer[4096];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    count += n;
    for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return true; // the other end is gone; the bytes were on the line all the same
        done += w;
    }
    return true;
}

// The bench's place on the line, in a process of its own (the transfers run
// in forked children, which a thread in this process would not survive).
pid_t start_relay(int client_master, const fs::path& service_link, line_counts* counts) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int service = ::open(service_link.c_str(), O_RDWR | O_NOCTTY);
    if (service < 0) ::_exit(1);
    make_raw(service);
    for (;;) {
        pollfd p[2] = {{client_master, POLLIN, 0}, {service, POLLIN, 0}};
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) ::_exit(1);
        bool moved = false;
        if (p[0].revents & POLLIN) moved = carry_some(client_master, service, counts->to_service);
        if (p[1].revents & POLLIN)
            moved = carry_some(service, client_master, counts->to_client) || moved;
        // While no client holds its side open the terminal reports a hang-up.
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void set_service_compression(const fs::path& svc, const std::string& value) {
    std::ifstream in(svc / "service.ini");
    std::ostringstream kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Compression=", 0) != 0) kept << line << "\n";
    in.close();
    std::ofstream(svc / "service.ini") << kept.str() << "Compression=" << value << "\n";
}

struct line_bytes {
    long upload = -1;   // client to service during the upload
    long download = -1; // service to client during the download
};

// One upload and one download of `filing` over the modem, with the library's
// and the service's Compression as given.
line_bytes over_the_line(const fs::path& svc, const fs::path& filing, int client_master,
                         line_counts* counts, const std::string& client_compression,
                         const std::string& service_compression, const fs::path& got, bool& ok) {
    set_service_compression(svc, service_compression);
    kestrane_set_compression(client_compression.c_str());
    const fs::path link = svc.parent_path() / "modem";
    const service_run service = start_modem_service(svc, link);
    if (service.pid < 0) {
        ok = false;
        return {};
    }
    const pid_t relay = start_relay(client_master, link, counts);
    line_bytes bytes;
    // Every byte a call puts on the line in each direction; the dial and
    // the modem's answers included.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };

    counts->to_service = 0;
    const outcome up = in_child([&] { return upload_file(filing.c_str(), nullptr, nullptr); });
    settle();
    bytes.upload = counts->to_service;
    const bool up_ok =
        up.result == KESTRANE_DONE && std::string(up.verdict).rfind("ACCEPTED", 0) == 0;

    counts->to_client = 0;
    const std::string remote = filing.filename().string();
    const outcome down = in_child([&] { return download_file(remote.c_str(), got.c_str()); });
    settle();
    bytes.download = counts->to_client;
    const bool down_ok = down.result == KESTRANE_DONE && same_content(got, filing);

    ::kill(relay, SIGKILL);
    ::waitpid(relay, nullptr, 0);
    stop_service(service);
    if (!up_ok || !down_ok)
        std::fprintf(stderr, "%s/%s: upload %d %s, download %d\n", client_compression.c_str(),
                     service_compression.c_str(), up.result, up.verdict, down.result);
    ok = ok && up_ok && down_ok;
    std::error_code ignored;
    fs::remove(got, ignored);
    fs::remove(got.string() + ".~", ignored);
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    table_output table(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "usage: kestrane_modem_bench [--table]\n");
        return 64;
    }
    const fs::path root =
        fs::temp_directory_path() / ("kestrane-modem-bench-" + std::to_string(::getpid()));
    const fs::path svc = root / "svc";
    fs::create_directories(root);
    const auto clean_up = [&] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    };
    const fs::path filing = root / "filing-100k.csv";
    if (!make_service(svc) || !write_filing(filing, 100 * 1000) ||
        !fs::copy_file(filing, svc / "outbox" / filing.filename())) {
        std::fprintf(stderr, "cannot set up the service\n");
        clean_up();
        return 1;
    }

    // The library's modem: the client side of the bench's pseudo-terminal.
    const int client_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128];
    if (client_master < 0 || ::grantpt(client_master) != 0 || ::unlockpt(client_master) != 0 ||
        ::ptsname_r(client_master, name, sizeof name) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        clean_up();
        return 1;
    }
    make_raw(client_master);
    ::setenv("KESTRANE_COM3", name, 1);
    set_up_host(root, svc);
    INI.Comm_Method = KESTRANE_METHOD_DIALUP;
    COMstate.COMport = 3;

    auto* counts = static_cast<line_counts*>(::mmap(
        nullptr, sizeof(line_counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (counts) line_counts;
    bool ok = true;
    const fs::path got = root / "got.csv";
    const line_bytes before =
        over_the_line(svc, filing, client_master, counts, "zlib6", "none", got, ok);
    const line_bytes ours =
        over_the_line(svc, filing, client_master, counts, "auto", "auto", got, ok);

    std::printf("Bytes on the modem line for a 100 KB comma-separated filing\n");
    // Bytes on the line do not vary from run to run: one sample each.
    const auto row = [&](const std::string& what, long mine, long base) {
        std::printf("%-44s %8ld B (%5.1f s at 19,200 bit/s) vs %8ld B: %.2f\n", what.c_str(), mine,
                    mine * 10 / 19200.0, base, base > 0 ? static_cast<double>(mine) / base : 0.0);
        table.row(what, static_cast<double>(mine), static_cast<double>(base), "B");
    };
    row("modem bytes, upload 100 KB (auto vs zlib6)", ours.upload, before.upload);
    row("modem bytes, download 100 KB (auto vs none)", ours.download, before.download);
    std::printf("checks: transfers %s\n", ok ? "ok" : "FAILED");
    ::close(client_master);
    clean_up();
    return ok ? 0 : 1;
}
