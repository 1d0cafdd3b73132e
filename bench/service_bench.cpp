// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-service under a large filing: an upload and a download of the
// same text through the service on loopback, next to the rnp tool doing the
// same cryptography and socat carrying the same bytes, in the same run. It
// also prints the service's peak memory, which must not grow with the file.
// The service's upload also checks a PBKDF2 password hash (600000 rounds,
// about 0.25 s) and flushes the filing to the disk, which the baseline does
// not.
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
    const std::string upload = wire_form(client.encrypt_to(
        service_user,
        "Entity: IRS1\r\nFilerID: F1\r\nFilerPassword: bench password\r\n\r\n" + filing + "\r\n"));
    const std::string download = wire_form(client.encrypt_to(
        service_user, "Entity: IRS1\r\nFilerID: \r\nFilerPassword: \r\nFileReq: GET filing.pdp\r\n"
                      "BinaryDownload\r\nKeyUser: " +
                          filer_user + "\r\n\r\n" + filer_key));

    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t pid = spawn({service, "serve", dir.string(), "--listen", "127.0.0.1:0"}, out[1]);
    ::close(out[1]);
    std::string notice;
    for (char c; notice.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) notice += c;
    const int port = std::atoi(notice.c_str() + notice.rfind(':') + 1);
    const long idle_kb = peak_kb(pid);

    auto start = std::chrono::steady_clock::now();
    const std::string verdict = converse(port, upload);
    const double t_upload = since(start);
    const long upload_kb = peak_kb(pid);
    start = std::chrono::steady_clock::now();
    const std::string answer = converse(port, download);
    const double t_download = since(start);
    const long download_kb = peak_kb(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    const bool upload_ok = verdict.find("ACCEPTED") != std::string::npos;
    const bool download_ok = answer.rfind("\r\nOK\r\n", 0) == 0 || answer.rfind("OK\r\n", 0) == 0;
    const auto opened = client.open(answer.substr(answer.find("OK\r\n") + 4));

    // Baseline: the rnp tool opens and seals the same data with the service's
    // keys (uncompressed, as the service sends it); socat carries the same
    // bytes over loopback. The 100 ms each listener is given to start is
    // taken off its time.
    std::ofstream(root / "upload.asc", std::ios::binary) << upload;
    std::ofstream(root / "filer.asc", std::ios::binary) << filer_key;
    const rnp_tool rnp(home);
    rnp.import(dir / "private" / "service-secret.asc");
    rnp.import(root / "filer.asc");
    start = std::chrono::steady_clock::now();
    bool base_ok = carry(root / "upload.asc", root / "upload.recv", port + 1);
    base_ok = rnp.open(root / "upload.recv", root / "upload.plain") && base_ok;
    const double b_upload = since(start) - carry_setup;
    start = std::chrono::steady_clock::now();
    base_ok = rnp.seal(dir / "outbox" / "filing.pdp", root / "download.gpg", filer_user,
                       service_user, false) &&
              carry(root / "download.gpg", root / "download.recv", port + 2) && base_ok;
    const double b_download = since(start) - carry_setup;

    std::printf("%zu MB filing over loopback\n", megabytes);
    std::printf("%-34s %11s %11s %7s\n", "", "service", "rnp+socat", "ratio");
    row("upload (receive, decrypt, store)", t_upload, b_upload);
    row("download (sign, encrypt, send)", t_download, b_download);
    std::printf("service peak memory: idle %ld KB, after upload %ld KB, after download %ld KB\n",
                idle_kb, upload_kb, download_kb);
    std::printf("checks: upload %s, download %s, content %s, baseline %s\n",
                upload_ok ? "accepted" : "FAILED", download_ok ? "granted" : "FAILED",
                opened.ok && opened.content == filing && opened.signer == service_user ? "equal"
                                                                                       : "DIFFERS",
                base_ok ? "ok" : "FAILED");
    const std::string mb = std::to_string(megabytes) + " MB";
    table.row("service upload " + mb + " (vs rnp + socat)", t_upload, b_upload, "s",
              upload_kb / 1024.0);
    table.row("service download " + mb + " (vs rnp + socat)", t_download, b_download, "s",
              download_kb / 1024.0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return upload_ok && download_ok && opened.ok ? 0 : 1;
}
