// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Receiving a large file with tcp_socket::recvfile over loopback, next to a
// plain bulk socket read of the same bytes, measured in the same run.
//
//   kestrane_bench_recvfile [--table] [megabytes=100] [rounds=5]
//
// With NO_HOOK set in the environment no progress hook is installed, which
// shows what the host's hook costs at one call per hundred bytes.
//
// Each round sends the same bytes three times from a sender thread: once to
// a plain reader that only receives, once to a plain reader that also writes
// the file, and once to recvfile (with a progress hook installed, as a host
// has). The best round of each is printed with its ratio to the plain read.
#include "connections/tcp_socket.h"
#include "kestrane.h"
#include "table.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

long progress_calls = 0;
void count_progress(const char*) {
    ++progress_calls;
}

// A listener on 127.0.0.1 whose thread sends `bytes` to one client and closes.
class sender {
  public:
    explicit sender(const std::vector<char>& bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(listener_, 1) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, &bytes] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::send(peer, bytes.data() + done, bytes.size() - done, 0);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(peer);
        });
    }
    ~sender() {
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

int connect_plain(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    return sock;
}

// Seconds for one plain bulk read of the whole stream, optionally into a file.
double plain_read(const std::vector<char>& bytes, const char* path) {
    sender s(bytes);
    const auto start = clock_type::now();
    const int sock = connect_plain(s.port());
    const int file = path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    std::vector<char> chunk(256 * 1024);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(sock, chunk.data(), chunk.size(), 0);
        if (n <= 0) break;
        if (file >= 0 && ::write(file, chunk.data(), static_cast<std::size_t>(n)) != n) break;
        total += static_cast<std::size_t>(n);
    }
    if (file >= 0) ::close(file);
    ::close(sock);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if (total != bytes.size()) std::fprintf(stderr, "plain read got %zu bytes\n", total);
    return seconds;
}

double library_read(const std::vector<char>& bytes, const char* path) {
    sender s(bytes);
    const std::string host = "127.0.0.1:" + std::to_string(s.port());
    const auto start = clock_type::now();
    {
        kestrane::tcp_socket link(host.c_str());
        link.recvfile(path);
    }
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if (std::filesystem::file_size(path) != bytes.size())
        std::fprintf(stderr, "recvfile wrote %ju bytes\n",
                     static_cast<uintmax_t>(std::filesystem::file_size(path)));
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    const kestrane::bench::table_output table(argc, argv);
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (megabytes <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [megabytes] [rounds]\n", argv[0]);
        return 2;
    }
    std::vector<char> bytes(static_cast<std::size_t>(megabytes) * 1024 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + (i >> 12));

    std::string folder =
        (std::filesystem::temp_directory_path() / "kestrane-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = folder + "/received";
    if (!std::getenv("NO_HOOK")) INI.progress_callback = count_progress;

    double plain = 1e9, plain_file = 1e9, library = 1e9;
    for (int r = 0; r < rounds; ++r) {
        plain = std::min(plain, plain_read(bytes, nullptr));
        plain_file = std::min(plain_file, plain_read(bytes, path.c_str()));
        progress_calls = 0;
        library = std::min(library, library_read(bytes, path.c_str()));
    }
    std::filesystem::remove_all(folder);

    const double mb = static_cast<double>(megabytes);
    std::printf("recvfile of %ld MB over loopback, best of %d rounds\n", megabytes, rounds);
    std::printf("  plain bulk read          %9.1f MB/s\n", mb / plain);
    std::printf("  plain bulk read + file   %9.1f MB/s  (%.2f of the plain read)\n",
                mb / plain_file, plain / plain_file);
    std::printf("  tcp_socket::recvfile     %9.1f MB/s  (%.2f of the plain read, %.2f of read + "
                "file; %ld progress calls)\n",
                mb / library, plain / library, plain_file / library, progress_calls);
    // The fair baseline writes the file too; the bytes to send are held in
    // memory by the sender, so no peak is given.
    table.row("receive " + std::to_string(megabytes) + " MB over loopback (vs bulk read to file)",
              library, plain_file, "s");
    return 0;
}
