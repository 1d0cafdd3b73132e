// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-service under a large filing: an upload and a download of the
// same text through the service on loopback, next to the same work done by
// hand, pipelined, in the same run, five rounds alternated:
//
//   upload   socat sending the client's request (armoured, ZLIB 1) into
//            socat | rnp --decrypt writing the file, then sync of it; the
//            service also checks the filer's password hash, which the
//            baseline does not;
//   download rnp --sign --encrypt --zlib -z 1 (binary, as the service seals
//            over TCP/IP) | socat into socat | cat: the bytes are received
//            and not opened, as this bench's client side receives them.
//
// It also prints the service's peak memory, which must not grow with the
// file.
//
// Usage: kestrane_service_bench [--table] [megabytes]   (default 100)
// Needs rnp and socat (Debian packages rnp, socat) in /usr/bin.
#include "baseline.h"
#include "pgp_client.h"
#include "table.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane::bench;

namespace {

const std::string service_user = "KESTRANE-SERVICE";
const std::string filer_user = "BENCH-FILER";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

// Reads until `fd` ends; returns everything.
std::string read_all(int fd) {
    std::string all;
    char chunk[1 << 16];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) all.append(chunk, n);
    return all;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One conversation: the request on the wire, then everything the service
// sends after its key block, until it closes.
std::string converse(int port, const std::string& wire) {
    const int fd = connect_to(port);
    if (fd < 0) return {};
    send_all(fd, wire); // the service reads only after its greeting is out
    ::shutdown(fd, SHUT_WR);
    std::string all = read_all(fd);
    ::close(fd);
    const auto end = all.find("-----END PGP PUBLIC KEY BLOCK-----\r\n");
    return end == std::string::npos ? std::string() : all.substr(end + 36);
}

std::string wire_form(const std::string& armoured) {
    std::string out;
    out.reserve(armoured.size() + armoured.size() / 70 + 2);
    std::size_t at = 0;
    while (at < armoured.size()) {
        auto lf = armoured.find('\n', at);
        if (lf == std::string::npos) lf = armoured.size();
        std::size_t end = lf;
        if (end > at && armoured[end - 1] == '\r') --end;
        out.append(armoured, at, end - at);
        out += "\r\n";
        at = lf + 1;
    }
    return out + "\x1a\n";
}

void row(const char* name, double ours, double baseline) {
    std::printf("%-34s %9.2f s %9.2f s %7.2f\n", name, ours, baseline,
                baseline > 0 ? ours / baseline : 0);
}

} // namespace

int main(int argc, char** argv) {
    const kestrane::bench::table_output table(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const fs::path root =
        fs::temp_directory_path() / ("kestrane-service-bench-" + std::to_string(::getpid()));
    const fs::path dir = root / "svc", home = root / "rnp";
    fs::create_directories(home);
    const std::string service = KESTRANE_SERVICE;
    if (!run({service, "init", dir.string(), "--agency", "IRS1"}) ||
        !run({service, "add-filer", dir.string(), "F1"}, "bench password\n")) {
        std::fprintf(stderr, "cannot set up the service\n");
        return 1;
    }
    const std::string filing = filing_text(megabytes * 1000 * 1000);
    std::ofstream(dir / "outbox" / "filing.pdp", std::ios::binary) << filing;

    kestrane::test::pgp_client client;
    client.import(slurp(dir / "service-key.asc"));
    const std::string filer_key = client.make_filer_key(filer_user);
    const auto upload_of = [&](int round) {
        return wire_form(client.encrypt_to(service_user,
                                           "Entity: IRS1\r\nFilerID: F1\r\nFilerPassword: bench "
                                           "password\r\n\r\nROUND " +
                                               std::to_string(round) + "\r\n" + filing + "\r\n",
                                           1));
    };
    const auto download_of = [&] {
        return wire_form(
            client.encrypt_to(service_user,
                              "Entity: IRS1\r\nFilerID: \r\nFilerPassword: \r\nFileReq: GET "
                              "filing.pdp\r\nBinaryDownload\r\nKeyUser: " +
                                  filer_user + "\r\n\r\n" + filer_key,
                              1));
    };

    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t pid = spawn({service, "serve", dir.string(), "--listen", "127.0.0.1:0"}, out[1]);
    ::close(out[1]);
    std::string notice;
    for (char c; notice.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) notice += c;
    const int port = std::atoi(notice.c_str() + notice.rfind(':') + 1);
    const long idle_kb = peak_kb(pid);

    std::ofstream(root / "filer.asc", std::ios::binary) << filer_key;
    const rnp_tool rnp(home);
    rnp.import(dir / "private" / "service-secret.asc");
    rnp.import(root / "filer.asc");

    samples t_upload, b_upload, t_download, b_download;
    bool upload_ok = true, download_ok = true, content_ok = true, base_ok = true;
    long upload_kb = 0, download_kb = 0;
    for (int round = 0; round < 5; ++round) {
        const std::string upload = upload_of(round);
        auto start = std::chrono::steady_clock::now();
        const std::string verdict = converse(port, upload);
        t_upload.add(since(start));
        upload_kb = peak_kb(pid);
        upload_ok = upload_ok && verdict.find("ACCEPTED") != std::string::npos;

        std::ofstream(root / "upload.asc", std::ios::binary) << upload;
        const double by_hand = file_over_loopback(
            root / "upload.asc", rnp.open_command(root / "upload.plain"), free_port());
        b_upload.add(by_hand);
        base_ok = base_ok && by_hand > 0;

        const std::string download = download_of();
        start = std::chrono::steady_clock::now();
        const std::string answer = converse(port, download);
        t_download.add(since(start));
        download_kb = peak_kb(pid);
        download_ok =
            download_ok && (answer.rfind("\r\nOK\r\n", 0) == 0 || answer.rfind("OK\r\n", 0) == 0);
        if (round == 0) {
            const auto opened = client.open(answer.substr(answer.find("OK\r\n") + 4));
            content_ok = opened.ok && opened.content == filing && opened.signer == service_user;
        }

        const double sealed_by_hand = pipe_over_loopback(
            rnp.seal_command(dir / "outbox" / "filing.pdp", filer_user, service_user, false, 1),
            "/bin/cat >/dev/null", free_port());
        b_download.add(sealed_by_hand);
        base_ok = base_ok && sealed_by_hand > 0;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);

    std::printf("%zu MB filing over loopback, medians of 5 alternated rounds\n", megabytes);
    std::printf("%-34s %11s %11s %7s\n", "", "service", "by hand", "ratio");
    row("upload (receive, decrypt, store)", t_upload.median(), b_upload.median());
    row("download (sign, encrypt, send)", t_download.median(), b_download.median());
    std::printf("service peak memory: idle %ld KB, after uploads %ld KB, after downloads %ld KB\n",
                idle_kb, upload_kb, download_kb);
    std::printf("checks: upload %s, download %s, content %s, baseline %s\n",
                upload_ok ? "accepted" : "FAILED", download_ok ? "granted" : "FAILED",
                content_ok ? "equal" : "DIFFERS", base_ok ? "ok" : "FAILED");
    const std::string mb = std::to_string(megabytes) + " MB";
    table.row("service upload " + mb +
                  " (vs socat | rnp --decrypt, sync; ours also checks the password)",
              t_upload, b_upload, "s", "-", upload_kb / 1024.0);
    table.row("service download " + mb + " (vs rnp --sign --encrypt -z 1 | socat)", t_download,
              b_download, "s", "-", download_kb / 1024.0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return upload_ok && download_ok && content_ok && base_ok ? 0 : 1;
}
