// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "baseline.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Generates filing text, runs external programs and times transfers for the benchmarks. Child
// processes start through posix_spawn in one of two ways: spawn returns a pid that its caller must
// reap, while run waits and reduces the outcome to true or false. The rnp_tool operations and
// carry pass argument vectors straight to the program, whereas the command builders produce shell
// text that the loopback functions hand to /bin/sh, with quoted keeping paths and names as single
// words. Children inherit this process's environment through environ.
extern char** environ;
namespace fs = std::filesystem;

namespace kestrane::bench {

// Returns a reference to line_, so the next call overwrites the text; copy it to keep it.
const std::string& filing_lines::next() {
    seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of a generator that wraps at a power of two repeat quickly, so the top 31 bits
    // are used.
    const unsigned r = static_cast<unsigned>(seed_ >> 33);
    char line[128];
    // Days stop at 28 so that any month gives a valid date. A record is 48 bytes until the number
    // outgrows six digits.
    const int len =
        std::snprintf(line, sizeof line, "%06u|2026-%02u-%02u|ACCT %09u|%10u.%02u\r\n", ++number_,
                      r % 12 + 1, r % 28 + 1, r % 1000000000u, r % 100000u, r % 100);
    line_.assign(line, static_cast<std::size_t>(len));
    return line_;
}

std::string filing_text(std::size_t bytes) {
    std::string text;
    // The loop stops at the first record that reaches the size, so the text can overshoot by part
    // of a record: 100 bytes asked gives 3 records, 144 bytes. The extra 128 avoids a reallocation
    // for that.
    text.reserve(bytes + 128);
    filing_lines lines;
    while (text.size() < bytes) text += lines.next();
    return text;
}

bool write_filing(const fs::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    filing_lines lines;
    // Testing the stream as well ends the loop at a failed write, such as on a full disk.
    for (std::size_t written = 0; written < bytes && out;) {
        const std::string& line = lines.next();
        out << line;
        written += line.size();
    }
    // Closing flushes what is still buffered, so the result is taken only afterwards; an error in
    // the last write would otherwise be missed.
    out.close();
    return !out.fail();
}

namespace {
// The pointers lead into the strings of `text`, which must outlive the result and stay unchanged.
// The closing null marks the end of the list for posix_spawn.
std::vector<char*> argument_vector(std::vector<std::string>& text) {
    std::vector<char*> args;
    for (auto& a : text) args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}
} // namespace

pid_t spawn(const std::vector<std::string>& argv, int out_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> text = argv;
    auto args = argument_vector(text);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv must begin with the program's path.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool run(const std::vector<std::string>& argv, const std::string& input) {
    int in[2];
    // Close-on-exec keeps the child from inheriting the write end; holding it, the child would
    // never see the end of its own input. The copy made on descriptor 0 does not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> text = argv;
    auto args = argument_vector(text);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (!input.empty()) {
        const ssize_t ignored = ::write(in[1], input.data(), input.size());
        (void)ignored;
    }
    ::close(in[1]);
    int status = 0;
    // The pid is valid only when the spawn succeeded, so rc is tested first.
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return false;
    // A child ended by a signal counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peak_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    // Reached when the process is gone, or has exited but is not yet reaped, since its status then
    // has no VmHWM line. Measure before the process ends.
    return -1;
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    std::string p(1 << 16, '\0'), q(1 << 16, '\0');
    for (;;) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        // A short last read sets the fail bit, but gcount still tells how much arrived. Two equal
        // files of 70000 bytes compare 65536, then 4464, then 0 bytes, which ends in true.
        if (x.gcount() != y.gcount() || p.compare(0, static_cast<std::size_t>(x.gcount()), q, 0,
                                                  static_cast<std::size_t>(y.gcount())) != 0)
            return false;
        if (x.gcount() == 0) return true;
    }
}

rnp_tool::rnp_tool(fs::path home) : home_(std::move(home)) {
    fs::create_directories(home_);
}

bool rnp_tool::import(const fs::path& keys) const {
    return run({"/usr/bin/rnpkeys", "--homedir", home_.string(), "--import", keys.string()});
}

bool rnp_tool::open(const fs::path& in, const fs::path& out, const std::string& password) const {
    std::vector<std::string> argv{"/usr/bin/rnp", "--homedir", home_.string(), "--decrypt"};
    if (!password.empty()) argv.insert(argv.end(), {"--password", password});
    argv.insert(argv.end(), {"--overwrite", "--output", out.string(), in.string()});
    return run(argv);
}

bool rnp_tool::seal(const fs::path& in, const fs::path& out, const std::string& recipient,
                    const std::string& signer, bool armour, int zlib_level) const {
    std::vector<std::string> argv{"/usr/bin/rnp", "--homedir", home_.string(), "--encrypt"};
    if (!signer.empty()) argv.insert(argv.end(), {"--sign", "-u", signer});
    if (armour) argv.push_back("--armor");
    // The level is passed with -z even when it is 0; the algorithm is named only for a level above
    // 0.
    if (zlib_level > 0) argv.push_back("--zlib");
    argv.insert(argv.end(), {"-z", std::to_string(zlib_level), "-r", recipient, "--overwrite",
                             "--output", out.string(), in.string()});
    return run(argv);
}

bool carry(const fs::path& file, const fs::path& received, int port) {
    const pid_t listener = spawn(
        {"/usr/bin/socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
         "CREATE:" + received.string()});
    // The sender below makes a single connection attempt, so the listener must already be bound
    // when it runs.
    std::this_thread::sleep_for(std::chrono::duration<double>(carry_setup));
    const bool sent = run(
        {"/usr/bin/socat", "-u", "FILE:" + file.string(), "TCP:127.0.0.1:" + std::to_string(port)});
    int status = 0;
    ::waitpid(listener, &status, 0);
    return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string rnp_tool::seal_command(const fs::path& in, const std::string& recipient,
                                   const std::string& signer, bool armour, int zlib_level,
                                   const std::string& password) const {
    std::string c = "/usr/bin/rnp --homedir " + quoted(home_.string()) + " --encrypt";
    if (!signer.empty()) c += " --sign -u " + quoted(signer);
    if (!password.empty()) c += " --password " + quoted(password);
    if (armour) c += " --armor";
    if (zlib_level > 0) c += " --zlib";
    c += " -z " + std::to_string(zlib_level) + " -r " + quoted(recipient) + " --output - " +
         quoted(in.string());
    return c;
}

std::string rnp_tool::open_command(const fs::path& out, const std::string& password) const {
    std::string c = "/usr/bin/rnp --homedir " + quoted(home_.string()) + " --decrypt";
    if (!password.empty()) c += " --password " + quoted(password);
    // The && runs sync only after a successful decryption, and otherwise leaves the failure as the
    // command's exit status.
    c += " --overwrite --output " + quoted(out.string()) + " && /usr/bin/sync " +
         quoted(out.string());
    return c;
}

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) {
        // A single quote cannot appear inside single quotes, so the string is closed, an escaped
        // quote added and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

namespace {
// `send` is the sending side's whole command line, given the address.
template <typename Sender>
double over_loopback(const Sender& send, const std::string& receiver, int port) {
    const std::string p = std::to_string(port);
    const auto start = std::chrono::steady_clock::now();
    // The shell's exit status is that of the last command in the pipeline, here the receiver.
    const pid_t far = spawn(
        {"/bin/sh", "-c",
         "/usr/bin/socat -u TCP-LISTEN:" + p + ",bind=127.0.0.1,reuseaddr STDOUT | " + receiver});
    if (far < 0) return -1;
    const pid_t near =
        spawn({"/bin/sh", "-c", send("TCP:127.0.0.1:" + p + ",retry=500,interval=0.002")});
    int near_status = 0, far_status = 0;
    if (near >= 0) ::waitpid(near, &near_status, 0);
    ::waitpid(far, &far_status, 0);
    const double seconds = since(start);
    // A nonzero exit or a signal on either side also gives -1, so a failed transfer never yields a
    // time.
    const bool ok = near >= 0 && WIFEXITED(near_status) && WEXITSTATUS(near_status) == 0 &&
                    WIFEXITED(far_status) && WEXITSTATUS(far_status) == 0;
    return ok ? seconds : -1;
}
} // namespace

double pipe_over_loopback(const std::string& sender, const std::string& receiver, int port) {
    return over_loopback(
        [&](const std::string& to) { return sender + " | /usr/bin/socat -u STDIN " + to; },
        receiver, port);
}

double file_over_loopback(const fs::path& file, const std::string& receiver, int port) {
    return over_loopback(
        [&](const std::string& to) {
            // The address is quoted whole, so a path with spaces stays one argument to socat.
            return "/usr/bin/socat -u " + quoted("FILE:" + file.string()) + " " + to;
        },
        receiver, port);
}

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel to choose one; getsockname then reads the choice back. The
    // result is 0 if a step fails.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

} // namespace kestrane::bench
