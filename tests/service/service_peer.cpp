// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "service_peer.h"

#include "process.h"
#include "sandbox.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a kestrane-service process for a test and plays the client's side of a conversation with
// it. The service writes its standard output into a pipe, and its first line, read before the
// constructor returns, carries the port to connect to. One line_peer class reads that pipe, a
// socket or a terminal; its reading calls share one buffer, so bytes read beyond a line wait there
// for the next call. The request builders only lay out text, and sending it is a separate step,
// taken once read_greeting has consumed the opening.
extern char** environ;

namespace kestrane::test {

service_process::service_process(const std::vector<std::string>& args,
                                 const std::vector<std::string>& wrapper) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 lacks the close-on-exec flag, so it survives into the service
    // while both original pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> text = wrapper;
    text.push_back(KESTRANE_SERVICE);
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `text`, which must not grow or change from here until
    // the spawn.
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number itself and does not search PATH, so the first word of a
    // wrapper has to be a path.
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, a service that dies gives end of file here rather than a
    // wait for the full limit. Taking over out[0] before `rc` is looked at also closes it when the
    // constructor throws.
    out_ = std::make_unique<line_peer>(out[0]);
    if (rc != 0) throw std::runtime_error("cannot start kestrane-service");
    notice_ = out_->read_line();
}

// Polls every 20 ms without blocking. An exit code comes back as it is, and death by a signal as
// 128 plus its number, so SIGKILL (9) gives 137.
int service_process::wait_exit(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Once reaped, the number may be given to another process, so it is forgotten before
            // anything can signal it again.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Returned on a timeout and also when the process was reaped earlier; the destructor tells the
    // two apart by pid_.
    return -1;
}

service_process::~service_process() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Running conversations may take the whole drain time.
        const int status = wait_exit(std::chrono::seconds(40));
        // A pid_ still set means the wait timed out, whatever `status` says.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            ADD_FAILURE() << "kestrane-service did not stop on SIGTERM";
        } else if (status != 0) {
            // A crash, or a sanitizer's report, in the service fails the test.
            ADD_FAILURE() << "kestrane-service ended with status " << status;
        }
    }
}

void service_process::kill_now() {
    // kill() with -1 would signal every process the user may signal, so a reaped service must stop
    // here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Clearing it also keeps the destructor from reporting this death as a failure.
    pid_ = -1;
}

// Sends the signal without waiting for its effect; wait_exit observes the end.
void service_process::signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
}

std::string service_process::next_line() {
    return out_->read_line();
}

int service_process::port() const {
    const auto colon = notice_.rfind(':');
    return colon == std::string::npos ? -1 : std::stoi(notice_.substr(colon + 1));
}

int run_service(const std::vector<std::string>& args, const std::string& input,
                std::string* output) {
    std::vector<std::string> argv{KESTRANE_SERVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    const process_result r = run_process(argv, {}, input);
    // Standard error is put after standard output, so the order in which the service wrote across
    // the two is lost.
    if (output) *output = r.out + r.err;
    return r.status;
}

// Takes ownership of the descriptor, which the destructor closes; the caller must not close it
// too.
line_peer::line_peer(int fd, std::chrono::milliseconds limit) : fd_(fd), limit_(limit) {}

line_peer::~line_peer() {
    if (fd_ >= 0) ::close(fd_);
}

// Adds the result of a single read to the buffer. A timeout, an error and the end of the stream
// all give false, so callers cannot tell them apart.
bool line_peer::fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string line_peer::read_line() {
    // The deadline is set once for the whole line, so bytes that trickle in do not extend it.
    const auto until = std::chrono::steady_clock::now() + limit_;
    for (;;) {
        const auto lf = buffered_.find('\n');
        if (lf != std::string::npos) {
            std::string line = buffered_.substr(0, lf);
            // What came after this line stays buffered for the next read.
            buffered_.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left))
            throw std::runtime_error("no line from the service (have \"" + buffered_ + "\")");
    }
}

// Returns whatever arrived, including bytes an earlier read_line left over. A timeout does not
// throw, so the result alone does not prove that the peer closed.
std::string line_peer::read_to_end() {
    const auto until = std::chrono::steady_clock::now() + limit_;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(left)) break;
    }
    std::string all;
    all.swap(buffered_);
    return all;
}

// End of file and a read error both count as closed. Bytes that arrive meanwhile go into the
// buffer, so a later read_line still gets them.
bool line_peer::closed_within(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return true;
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

void line_peer::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into an exception instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A terminal is not a socket, so send() fails there with ENOTSOCK and write() takes over.
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
            if (w <= 0) throw std::runtime_error("write failed");
            bytes.remove_prefix(static_cast<std::size_t>(w));
            continue;
        }
        if (n <= 0) throw std::runtime_error("send failed");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

int connect_loopback(int port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source != nullptr) {
        // The port stays 0, so the system picks a free one for this address.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            throw std::runtime_error(std::string("cannot bind to ") + source);
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to the service");
    }
    return fd;
}

greeting read_greeting(line_peer& peer) {
    greeting g;
    for (;;) {
        const std::string line = peer.read_line();
        g.lines_before_key.push_back(line);
        if (line.rfind("KESTRANE: ", 0) == 0) {
            // 10 is the length of "KESTRANE: ".
            g.service_user = line.substr(10);
            break;
        }
    }
    for (;;) {
        const std::string line = peer.read_line();
        g.lines_before_key.push_back(line);
        // The line that ends the agency list has already been recorded, and it is consumed here.
        if (line.rfind("Entity: ", 0) != 0) break;
        g.agencies.push_back(line.substr(8));
    }
    int markers = 0;
    while (markers < 2) {
        const std::string line = peer.read_line();
        // Counting before appending puts both marker lines into the block; anything ahead of the
        // first is dropped.
        if (line.rfind("-----", 0) == 0) ++markers;
        if (markers > 0) g.key_block += line + "\r\n";
    }
    return g;
}

// The filing must already end its lines with CR LF. For "a\r\n" the body becomes "a\r\n\r\n",
// where the last CR LF is the closing empty line.
std::string upload_request(const std::string& entity, const std::string& filer,
                           const std::string& password, const std::string& filing_crlf) {
    return "Entity: " + entity + "\r\nFilerID: " + filer + "\r\nFilerPassword: " + password +
           "\r\n\r\n" + filing_crlf + "\r\n";
}

std::string download_request(const std::string& entity, const std::string& name,
                             const std::string& key_user, const std::string& key_block, bool binary,
                             const std::string& filer, const std::string& password) {
    std::string text = "Entity: " + entity + "\r\nFilerID: " + filer +
                       "\r\nFilerPassword: " + password + "\r\nFileReq: GET " + name + "\r\n" +
                       (binary ? "BinaryDownload\r\n" : "") + "KeyUser: " + key_user + "\r\n\r\n";
    std::istringstream lines(key_block);
    for (std::string line; std::getline(lines, line);) {
        // Key blocks with LF or CR LF line ends come out the same.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line + "\r\n";
    }
    return text;
}

std::string wire_form(const std::string& armoured) {
    std::string out;
    std::istringstream lines(armoured);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += line + "\r\n";
    }
    return out + "\x1a\n";
}

// Rereads the whole file every 20 ms, and a missing file just means not yet. Text that was there
// before the call counts as well.
bool wait_for_text(const std::filesystem::path& path, const std::string& text,
                   std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec) && read_file(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A folder that cannot be opened gives an empty list, the same as one without files.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

} // namespace kestrane::test
