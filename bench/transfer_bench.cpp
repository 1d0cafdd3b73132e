// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A filing's whole journey through the transfer library: upload_file and
// download_file against kestrane-service on loopback, timed end to end, next
// to the same work done by hand with the standard tools in the same run:
//
//   upload   rnp --encrypt --armor (ZLIB at the level the library uses over
//            TCP/IP), socat over loopback, rnp --decrypt on the far side and
//            an fsync of what it wrote, one after the other;
//   download socat of a message sealed as the service seals it (signed,
//            encrypted, ZLIB, binary) into a file, then rnp --decrypt and an
//            fsync (the message is made before the clock starts);
//   fixed    the same two baselines for a 10 KB filing: what is left is the
//            cost of starting each step, which the library's conversation
//            (opening, key check, password hash) is compared with.
//
// Both sides compress, both decrypt, both reach the disk. Our side also pays
// what the hand-made one does not: the conversation's opening and the
// authority check, the service's password hash on uploads (downloads fetch a
// public file, so that the client's side is what is timed), the service
// sealing each download as it is asked for, and the atomic install of a
// download beside its backup.
//
// Each library transfer runs in a child forked from a small parent, with the
// keyring state forgotten so that it prepares the rings as a fresh process
// would; its peak resident memory is its own. The service's peak is read from
// a fresh service per filing size, so that 1 MB and 1000 MB can be compared.
//
// Usage: kestrane_transfer_bench [--table] [--quick]
// --quick divides the large sizes by ten. Needs rnp and socat (Debian
// packages rnp, socat).
#include "baseline.h"
#include "engine/settings.h"
#include "kestrane.h"
#include "library_host.h"
#include "table.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane::bench;

namespace {

bool flush_to_disk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

bool write_whole(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return !out.fail();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct bench_state {
    fs::path root, svc;
    rnp_tool rnp;
    int next_port;
    bool ok = true;      // every library transfer did what it should
    bool base_ok = true; // every baseline did
    std::vector<std::pair<std::string, outcome>> timelines;
};

fs::path filing_of(const bench_state& b, std::size_t kb) {
    return b.root / ("filing-" + std::to_string(kb) + "k.pdp");
}

bool prepare_filing(const bench_state& b, std::size_t kb) {
    const fs::path filing = filing_of(b, kb);
    return write_filing(filing, kb * 1000) &&
           fs::copy_file(filing, b.svc / "outbox" / filing.filename(),
                         fs::copy_options::overwrite_existing);
}

std::string size_text(std::size_t kb) {
    return kb >= 1000 ? std::to_string(kb / 1000) + " MB" : std::to_string(kb) + " KB";
}

outcome upload(bench_state& b, std::size_t kb, const fs::path& filing) {
    outcome up = in_child([&] { return upload_file(filing.c_str(), nullptr, nullptr); });
    const std::string verdict = up.verdict;
    const fs::path stored =
        b.svc / "inbox" / (verdict.size() > 9 ? verdict.substr(9) + ".pdp" : "none");
    const bool ok = up.result == KESTRANE_DONE && verdict.rfind("ACCEPTED ", 0) == 0 &&
                    same_content(stored, filing);
    if (!ok)
        std::fprintf(stderr, "upload %s FAILED: %d %s\n", size_text(kb).c_str(), up.result,
                     up.verdict);
    b.ok = b.ok && ok;
    std::error_code ignored;
    fs::remove(stored, ignored);
    fs::remove(fs::path(stored).replace_extension(".txt"), ignored);
    b.timelines.push_back({"upload " + size_text(kb), up});
    return up;
}

outcome upload(bench_state& b, std::size_t kb) {
    return upload(b, kb, filing_of(b, kb));
}

outcome download(bench_state& b, std::size_t kb) {
    const fs::path filing = filing_of(b, kb);
    const fs::path got = b.root / "got.pdp";
    const std::string remote = filing.filename().string();
    // A public file, fetched without the filer's password: what is timed is
    // the client's side, not the service's password hash.
    outcome down = in_child([&] {
        initialize_parameter(FILERPASSWD, "");
        return download_file(remote.c_str(), got.c_str());
    });
    const bool ok = down.result == KESTRANE_DONE && same_content(got, filing);
    if (!ok) std::fprintf(stderr, "download %s FAILED: %d\n", size_text(kb).c_str(), down.result);
    b.ok = b.ok && ok;
    std::error_code ignored;
    fs::remove(got, ignored);
    fs::remove(got.string() + ".~", ignored);
    b.timelines.push_back({"download " + size_text(kb), down});
    return down;
}

// The upload by hand: encrypt, carry, decrypt, flush; seconds.
double upload_by_hand(bench_state& b, const fs::path& filing, int zlib_level) {
    const auto start = std::chrono::steady_clock::now();
    const bool done = b.rnp.seal(filing, b.root / "up.asc", service_user, "", true, zlib_level) &&
                      carry(b.root / "up.asc", b.root / "up.recv", b.next_port++) &&
                      b.rnp.open(b.root / "up.recv", b.root / "up.plain") &&
                      flush_to_disk(b.root / "up.plain");
    const double seconds = since(start) - carry_setup;
    b.base_ok = b.base_ok && done && same_content(b.root / "up.plain", filing);
    for (const char* name : {"up.asc", "up.recv", "up.plain"}) fs::remove(b.root / name);
    return seconds;
}

// The download by hand, from a message sealed as the service seals it over
// TCP/IP; only the carrying and the opening are timed.
double download_by_hand(bench_state& b, std::size_t kb, int zlib_level) {
    const fs::path filing = filing_of(b, kb);
    bool done =
        b.rnp.seal(filing, b.root / "down.gpg", PGPKM.PGPuser, service_user, false, zlib_level) &&
        fs::copy_file(b.root / "down.gpg", b.root / "sealed.gpg",
                      fs::copy_options::overwrite_existing);
    const auto start = std::chrono::steady_clock::now();
    done = done && carry(b.root / "down.gpg", b.root / "down.recv", b.next_port++) &&
           b.rnp.open(b.root / "down.recv", b.root / "down.plain", passphrase) &&
           flush_to_disk(b.root / "down.plain");
    const double seconds = since(start) - carry_setup;
    b.base_ok = b.base_ok && done && same_content(b.root / "down.plain", filing);
    for (const char* name : {"down.gpg", "down.recv", "down.plain"}) fs::remove(b.root / name);
    return seconds;
}

// The service's part of a download played as socat plays it in the
// baseline: the opening (greeting, agency, the service's certified key), then,
// once the request has come, "OK" and a message sealed beforehand. What the
// library does with it is the client's side alone.
outcome download_presealed(bench_state& b, std::size_t kb, const fs::path& sealed) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    std::string opening = "KESTRANE: " + service_user + "\r\nEntity: " + agency + "\r\n\r\n";
    {
        std::ifstream key(b.svc / "service-key.asc");
        for (std::string line; std::getline(key, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            opening += line + "\r\n";
        }
    }
    const pid_t peer = ::fork();
    if (peer == 0) {
        const int fd = ::accept(listener, nullptr, nullptr);
        const auto send_text = [fd](const std::string& text) {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n <= 0) ::_exit(1);
                done += static_cast<std::size_t>(n);
            }
        };
        send_text(opening);
        std::string request;
        char buffer[4096];
        while (request.size() < 2 || request.compare(request.size() - 2, 2, "\x1a\n") != 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) ::_exit(1);
            request.append(buffer, static_cast<std::size_t>(n));
        }
        send_text("OK\r\n");
        const int file = ::open(sealed.c_str(), O_RDONLY | O_CLOEXEC);
        off_t offset = 0;
        while (::sendfile(fd, file, &offset, 1 << 20) > 0) {
        }
        ::_exit(0);
    }
    ::close(listener);
    const std::string saved = INI.TCPHost_dnld;
    const std::string host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    kestrane::copy_text(INI.TCPHost_dnld, host.c_str());
    const fs::path filing = filing_of(b, kb);
    const fs::path got = b.root / "got.pdp";
    const std::string remote = filing.filename().string();
    outcome down = in_child([&] { return download_file(remote.c_str(), got.c_str()); });
    ::waitpid(peer, nullptr, 0);
    kestrane::copy_text(INI.TCPHost_dnld, saved.c_str());
    const bool ok = down.result == KESTRANE_DONE && same_content(got, filing);
    if (!ok)
        std::fprintf(stderr, "pre-sealed download %s FAILED: %d\n", size_text(kb).c_str(),
                     down.result);
    b.ok = b.ok && ok;
    std::error_code ignored;
    fs::remove(got, ignored);
    fs::remove(got.string() + ".~", ignored);
    b.timelines.push_back({"download " + size_text(kb) + " pre-sealed", down});
    return down;
}

} // namespace

int main(int argc, char** argv) {
    table_output table(argc, argv);
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fprintf(stderr, "usage: kestrane_transfer_bench [--table] [--quick]\n");
            return 64;
        }
    }
    const std::size_t scale = quick ? 10 : 1;
    const std::size_t upload_small = 20000 / scale, upload_large = 200000 / scale;
    const std::size_t download_size = 100000 / scale;
    const std::size_t fixed_size = 10, memory_small = 1000, memory_large = 1000000 / scale;
    // ZLIB level 1 is what the library and the service use over TCP/IP.
    const int zlib_level = 1;

    const fs::path root =
        fs::temp_directory_path() / ("kestrane-transfer-bench-" + std::to_string(::getpid()));
    const fs::path svc = root / "svc", tmp = root / "tmp", rings = root / "rings";
    fs::create_directories(root);
    const auto clean_up = [&] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    };

    // socat's ports for the baseline; the service's is the kernel's choice.
    bench_state b{
        root, svc, rnp_tool(root / "rnp"), 20000 + static_cast<int>(::getpid() % 20000), true,
        true, {}};
    if (!make_service(svc)) {
        std::fprintf(stderr, "cannot set up the service\n");
        clean_up();
        return 1;
    }
    for (const std::size_t kb :
         {fixed_size, memory_small, upload_small, upload_large, download_size, memory_large})
        if (!prepare_filing(b, kb)) {
            std::fprintf(stderr, "cannot write the filings\n");
            clean_up();
            return 1;
        }
    set_up_host(root, svc);
    service_run service = start_service(svc);
    if (service.pid < 0 || service.port <= 0) {
        std::fprintf(stderr, "cannot start the service\n");
        clean_up();
        return 1;
    }
    long parent_kb = 0;
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        parent_kb = usage.ru_maxrss;
    }

    // The baseline's keys: the service's pair and the filer's pair (the
    // library's own local key, unlocked with the same pass phrase).
    b.base_ok = b.rnp.import(svc / "private" / "service-secret.asc") &&
                b.rnp.import(rings / "pubring.pgp") && b.rnp.import(rings / "secring.pgp");

    std::printf("Filings through the library and kestrane-service on loopback, next to "
                "rnp + socat by hand\n");
    const auto row = [&](const std::string& name, double ours, double base, const char* unit,
                         double peak_mb = -1) {
        std::printf("%-50s %10.3f %10.3f %-3s %6.2f\n", name.c_str(), ours, base, unit,
                    base > 0 ? ours / base : 0.0);
        table.row(name, ours, base, unit, peak_mb);
    };

    for (const std::size_t kb : {upload_small, upload_large}) {
        const outcome up = upload(b, kb);
        const double by_hand = upload_by_hand(b, filing_of(b, kb), zlib_level);
        row("upload " + size_text(kb) + ", client + service", up.seconds, by_hand, "s",
            up.peak_kb / 1024.0);
    }
    {
        const outcome down = download(b, download_size);
        const double by_hand = download_by_hand(b, download_size, zlib_level);
        const outcome sealed = download_presealed(b, download_size, root / "sealed.gpg");
        fs::remove(root / "sealed.gpg");
        row("download " + size_text(download_size) + ", client side", sealed.seconds, by_hand, "s",
            sealed.peak_kb / 1024.0);
        row("download " + size_text(download_size) + ", sealed by the service on request",
            down.seconds, by_hand, "s", down.peak_kb / 1024.0);
    }
    {
        std::vector<double> ours, base;
        // A new filing each round: the service answers a filing it already
        // holds with its first receipt.
        const fs::path filing = root / "fixed.pdp";
        for (int i = 0; i < 5; ++i) {
            const std::string text =
                "ROUND " + std::to_string(i) + "\r\n" + filing_text(fixed_size * 1000);
            if (!write_whole(filing, text)) b.ok = false;
            ours.push_back(upload(b, fixed_size, filing).seconds);
            base.push_back(upload_by_hand(b, filing, zlib_level));
        }
        const double fixed = median(ours);
        row("fixed cost of a 10 KB upload (median of 5)", fixed, median(base), "s");
        std::printf("  fixed cost against the 0.198 s measured before this round: %.2f\n",
                    fixed / 0.198);
    }
    stop_service(service);

    // Peak memory by filing size, each size with a fresh service.
    long client_up[2] = {0, 0}, client_down[2] = {0, 0}, service_kb[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::size_t kb = i == 0 ? memory_small : memory_large;
        service = start_service(svc);
        client_up[i] = upload(b, kb).peak_kb;
        client_down[i] = download(b, kb).peak_kb;
        service_kb[i] = stop_service(service);
    }
    const std::string sizes = size_text(memory_large) + " vs " + size_text(memory_small);
    row("peak memory, client upload " + sizes, client_up[1] / 1024.0, client_up[0] / 1024.0, "MB");
    row("peak memory, client download " + sizes, client_down[1] / 1024.0, client_down[0] / 1024.0,
        "MB");
    row("peak memory, service " + sizes, service_kb[1] / 1024.0, service_kb[0] / 1024.0, "MB");

    std::size_t scratch = 0;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().rfind("zev", 0) == 0) ++scratch;
    std::printf("when each step began (the first run of each case):\n");
    std::vector<std::string> shown;
    for (const auto& [name, o] : b.timelines) {
        if (std::find(shown.begin(), shown.end(), name) != shown.end()) continue;
        shown.push_back(name);
        print_steps(name, o);
    }
    std::printf("client peaks include the %.1f MB the parent held before forking\n",
                parent_kb / 1024.0);
    std::printf("checks: transfers %s, baseline %s, scratch files left %zu\n",
                b.ok ? "ok" : "FAILED", b.base_ok ? "ok" : "FAILED", scratch);
    clean_up();
    return b.ok && b.base_ok && scratch == 0 ? 0 : 1;
}
