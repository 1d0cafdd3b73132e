// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A filing's whole journey through the transfer library: upload_file and
// download_file against kestrane-service on loopback, timed end to end, next
// to the same work done by hand with the standard tools, pipelined as a
// person would pipe it, in the same run:
//
//   upload   rnp --encrypt --armor --zlib -z 1 | socat over loopback into
//            socat | rnp --decrypt writing the file, then sync of that file
//            (ZLIB 1 is the level the library uses over TCP/IP);
//   download socat sending a message sealed beforehand as the service seals
//   (client  it (signed, encrypted, ZLIB 1, binary) into socat | rnp
//   side)    --decrypt writing the file, then sync of that file; our side
//            gets the same pre-sealed message from a stand-in peer whose
//            key announces no features (the base protocol: no download
//            receipt, which the stand-in could not sign);
//   download rnp --sign --encrypt --zlib -z 1 | socat into socat | rnp
//   (real    --decrypt, then sync: the service seals on request, so the
//   service) baseline seals inside the clock too;
//   fixed    the upload baseline for a 10 KB filing: what is left is the
//            cost of starting each step, which the library's conversation
//            (opening, key check, password hash) is compared with.
//
// Both sides compress, both decrypt, both reach the disk with an fsync. Our
// side also pays what the hand-made one does not: the conversation's opening
// and the authority check, the service's password hash on uploads
// (downloads fetch a public file, so that the client's side is what is
// timed), and the atomic install of a download beside its backup.
//
// Every timed case runs five rounds, ours and the baseline alternated; the
// table gives the medians and each side's range. Each upload round changes
// the filing's first line (the service answers a filing it already holds
// with its first receipt).
//
// Each library transfer runs in a child forked from a small parent, with the
// keyring state forgotten so that it prepares the rings as a fresh process
// would; its peak resident memory is its own. The service's peak is read from
// a fresh service per filing size, so that 1 MB and 1000 MB can be compared
// (one sample each: memory does not vary from run to run as time does).
//
// Usage: kestrane_transfer_bench [--table] [--quick] [--fixed]
// --quick divides the large sizes by ten; --fixed runs the fixed-cost case
// alone, with the step times of every round. Needs rnp, socat and coreutils'
// sync (Debian packages rnp, socat).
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

struct bench_state {
    fs::path root, svc;
    rnp_tool rnp;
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

// The round's mark on the filing's first line, written in place.
bool mark_round(const fs::path& filing, int round) {
    std::fstream f(filing, std::ios::binary | std::ios::in | std::ios::out);
    char mark[16];
    std::snprintf(mark, sizeof mark, "ROUND %03d\r\n", round % 1000);
    f.write(mark, 11);
    return static_cast<bool>(f);
}

// A filing whose first line is a round mark.
bool write_markable(const fs::path& path, std::size_t bytes) {
    const fs::path body = path.string() + ".body";
    if (!write_filing(body, bytes)) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::ifstream in(body, std::ios::binary);
    out << "ROUND 000\r\n" << in.rdbuf();
    out.close();
    fs::remove(body);
    return !out.fail();
}

// The upload by hand, pipelined; seconds.
double upload_by_hand(bench_state& b, const fs::path& filing, int zlib_level) {
    const fs::path plain = b.root / "up.plain";
    const double seconds =
        pipe_over_loopback(b.rnp.seal_command(filing, service_user, "", true, zlib_level),
                           b.rnp.open_command(plain), free_port());
    b.base_ok = b.base_ok && seconds > 0 && same_content(plain, filing);
    std::error_code ignored;
    fs::remove(plain, ignored);
    return seconds;
}

// The download by hand from a message sealed beforehand as the service seals
// it over TCP/IP: socat into rnp --decrypt and sync.
double download_sealed_by_hand(bench_state& b, std::size_t kb, const fs::path& sealed) {
    const fs::path plain = b.root / "down.plain";
    const double seconds =
        file_over_loopback(sealed, b.rnp.open_command(plain, passphrase), free_port());
    b.base_ok = b.base_ok && seconds > 0 && same_content(plain, filing_of(b, kb));
    std::error_code ignored;
    fs::remove(plain, ignored);
    return seconds;
}

// The download by hand with the sealing inside the clock, as the service
// seals on request: rnp --sign --encrypt | socat into rnp --decrypt, sync.
double download_by_hand(bench_state& b, std::size_t kb, int zlib_level) {
    const fs::path plain = b.root / "down.plain";
    const double seconds = pipe_over_loopback(
        b.rnp.seal_command(filing_of(b, kb), PGPKM.PGPuser, service_user, false, zlib_level),
        b.rnp.open_command(plain, passphrase), free_port());
    b.base_ok = b.base_ok && seconds > 0 && same_content(plain, filing_of(b, kb));
    std::error_code ignored;
    fs::remove(plain, ignored);
    return seconds;
}

// The service's key certified afresh by its authority without the notation
// that announces the service's features: a peer that shows it speaks the
// base protocol, in which a download comes without a signed download
// receipt (which a peer playing back a message sealed beforehand cannot
// sign for a request it has not seen). Made with gpg, as the service
// certifies its key; false when it cannot be made.
bool certify_without_features(const fs::path& svc, const fs::path& out) {
    char home[] = "/tmp/kestrane-bench-gpg-XXXXXX"; // short: GnuPG's socket path has a limit
    if (::mkdtemp(home) == nullptr) return false;
    const std::string script = R"(set -e
h=$1; svc=$2; out=$3
g() { gpg --batch --no-tty --quiet --homedir "$h" "$@"; }
g --import "$svc/private/authority-secret.asc"
g --import --import-options import-minimal "$svc/service-key.asc"
authority=$(g --with-colons --list-secret-keys | awk -F: '/^fpr:/ {print $10; exit}')
service=$(g --with-colons --list-keys "$4" | awk -F: '/^fpr:/ {print $10; exit}')
g --yes --pinentry-mode loopback --passphrase '' --local-user "$authority" \
  --quick-sign-key "$service"
g --armor --output "$out" --export "$service"
gpgconf --homedir "$h" --kill gpg-agent)";
    const bool made =
        run({"/bin/sh", "-c", script, "sh", home, svc.string(), out.string(), service_user});
    std::error_code ignored;
    fs::remove_all(home, ignored);
    return made && fs::file_size(out, ignored) > 0;
}

// The service's part of a download played as socat plays it in the
// baseline: the opening (greeting, agency, the service's key, certified
// without features), then, once the request has come, "OK" and a message
// sealed beforehand. What the library does with it is the client's side
// alone.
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
        std::ifstream key(b.root / "base-protocol-key.asc");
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
    bool quick = false, fixed_only = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--fixed") == 0) {
            fixed_only = true;
        } else {
            std::fprintf(stderr, "usage: kestrane_transfer_bench [--table] [--quick] [--fixed]\n");
            return 64;
        }
    }
    const std::size_t scale = quick ? 10 : 1;
    const std::size_t upload_small = 20000 / scale, upload_large = 200000 / scale;
    const std::size_t download_size = 100000 / scale;
    const std::size_t fixed_size = 10, memory_small = 1000, memory_large = 1000000 / scale;
    // ZLIB level 1 is what the library and the service use over TCP/IP.
    const int zlib_level = 1;
    const int rounds = 5;
    int round_mark = 0;

    const fs::path root =
        fs::temp_directory_path() / ("kestrane-transfer-bench-" + std::to_string(::getpid()));
    const fs::path svc = root / "svc", tmp = root / "tmp", rings = root / "rings";
    fs::create_directories(root);
    const auto clean_up = [&] {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    };

    bench_state b{root, svc, rnp_tool(root / "rnp"), true, true, {}};
    if (!make_service(svc)) {
        std::fprintf(stderr, "cannot set up the service\n");
        clean_up();
        return 1;
    }
    for (const std::size_t kb : {memory_small, download_size, memory_large})
        if (!fixed_only && !prepare_filing(b, kb)) {
            std::fprintf(stderr, "cannot write the filings\n");
            clean_up();
            return 1;
        }
    const auto markable_of = [&](std::size_t kb) {
        return root / ("marked-" + std::to_string(kb) + "k.pdp");
    };
    for (const std::size_t kb : {fixed_size, upload_small, upload_large})
        if ((!fixed_only || kb == fixed_size) && !write_markable(markable_of(kb), kb * 1000)) {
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
                "rnp + socat pipelined by hand; medians of %d alternated rounds\n",
                rounds);
    const auto row = [&](const std::string& name, const samples& ours, const samples& base,
                         const char* goal, double peak_mb = -1) {
        std::printf("%-58s %8.3f s [%s] %8.3f s [%s] %6.2f (goal %s)\n", name.c_str(),
                    ours.median(), table_output::range(ours).c_str(), base.median(),
                    table_output::range(base).c_str(),
                    base.median() > 0 ? ours.median() / base.median() : 0.0, goal);
        table.row(name, ours, base, "s", goal, peak_mb);
    };
    const auto uploads = [&](std::size_t kb, const fs::path& filing, const std::string& name,
                             const char* goal) {
        samples ours, base;
        long peak = 0;
        for (int i = 0; i < rounds; ++i) {
            if (!mark_round(filing, round_mark++)) b.ok = false;
            const outcome up = upload(b, kb, filing);
            ours.add(up.seconds);
            peak = std::max(peak, up.peak_kb);
            base.add(upload_by_hand(b, filing, zlib_level));
        }
        row(name, ours, base, goal, peak / 1024.0);
    };

    for (const std::size_t kb : {upload_small, upload_large}) {
        if (fixed_only) break;
        uploads(kb, markable_of(kb),
                "upload " + size_text(kb) +
                    ", client + service (vs rnp --encrypt --armor -z 1 | socat | rnp "
                    "--decrypt, sync)",
                "ratio <= 1.0");
    }
    if (!fixed_only) {
        const fs::path sealed = root / "sealed.gpg";
        if (!b.rnp.seal(filing_of(b, download_size), sealed, PGPKM.PGPuser, service_user, false,
                        zlib_level))
            b.base_ok = false;
        if (!certify_without_features(svc, root / "base-protocol-key.asc")) {
            std::fprintf(stderr, "cannot certify the service key for the stand-in peer\n");
            b.ok = false;
        }
        samples ours, base, served, served_base;
        long peak = 0, served_peak = 0;
        bool presealed_ok = true;
        for (int i = 0; i < rounds; ++i) {
            const outcome presealed = download_presealed(b, download_size, sealed);
            ours.add(presealed.seconds);
            presealed_ok = presealed_ok && presealed.result == KESTRANE_DONE;
            peak = std::max(peak, presealed.peak_kb);
            base.add(download_sealed_by_hand(b, download_size, sealed));
            const outcome down = download(b, download_size);
            served.add(down.seconds);
            served_peak = std::max(served_peak, down.peak_kb);
            served_base.add(download_by_hand(b, download_size, zlib_level));
        }
        fs::remove(sealed);
        // A download the client refused is no figure to hold against a goal.
        row("download " + size_text(download_size) +
                ", client side, base protocol (vs socat | rnp --decrypt, sync)" +
                (presealed_ok ? "" : " REFUSED by the client, no figure"),
            ours, base, presealed_ok ? "ratio <= 1.0" : "-", peak / 1024.0);
        row("download " + size_text(download_size) +
                " from the service (vs rnp --sign --encrypt -z 1 | socat | rnp --decrypt, sync)",
            served, served_base, "ratio <= 1.2", served_peak / 1024.0);
    }
    const std::size_t before_fixed = b.timelines.size();
    uploads(fixed_size, markable_of(fixed_size),
            "fixed cost of a 10 KB upload, end to end (vs the same pipeline by hand)",
            "ratio <= 3");
    stop_service(service);
    if (fixed_only) {
        std::printf("when each step began, every round:\n");
        for (std::size_t i = before_fixed; i < b.timelines.size(); ++i)
            print_steps(b.timelines[i].first, b.timelines[i].second);
        clean_up();
        return b.ok && b.base_ok ? 0 : 1;
    }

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
    // Flat: the large filing's peak within a tenth of the small one's.
    const auto memory_row = [&](const std::string& name, long large_kb, long small_kb) {
        std::printf("%-58s %8.1f MB vs %8.1f MB\n", name.c_str(), large_kb / 1024.0,
                    small_kb / 1024.0);
        table.row(name, large_kb / 1024.0, small_kb / 1024.0, "MB", -1, "ratio <= 1.1");
    };
    memory_row("peak memory, client upload " + sizes, client_up[1], client_up[0]);
    memory_row("peak memory, client download " + sizes, client_down[1], client_down[0]);
    memory_row("peak memory, service " + sizes, service_kb[1], service_kb[0]);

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
