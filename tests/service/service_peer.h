// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_peer - the pieces of a scripted filer that talks to a running
// kestrane-service: the service process itself, a line reader over a socket
// or a pseudo-terminal (every wait bounded), and the request texts laid out
// as a Kestrane client writes them.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kestrane::test {

class line_peer;

// kestrane-service started with `args` (through the command `wrapper`, which
// ends by running what follows it, when given); its first line of output
// (the "listening on ..." or "modem line at ..." notice) has been read.
class service_process {
  public:
    explicit service_process(const std::vector<std::string>& args,
                             const std::vector<std::string>& wrapper = {});
    // SIGTERM; the test fails unless the service then ends with status 0
    // within its drain time (it is killed otherwise).
    ~service_process();
    service_process(const service_process&) = delete;
    service_process& operator=(const service_process&) = delete;

    const std::string& notice() const { return notice_; }
    int port() const; // from "listening on HOST:PORT"
    pid_t pid() const { return pid_; }
    // Kills the service at once (SIGKILL), as a crash would, and reaps it;
    // the destructor then checks nothing.
    void kill_now();
    void signal(int number);
    // The next line the service writes to standard output.
    std::string next_line();
    // Waits (bounded) for the service to end; its exit status, or -1.
    int wait_exit(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    std::unique_ptr<line_peer> out_;
    std::string notice_;
};

// Runs kestrane-service to its end; returns its exit status.
int run_service(const std::vector<std::string>& args, const std::string& input = {},
                std::string* output = nullptr);

class line_peer {
  public:
    explicit line_peer(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~line_peer();
    line_peer(const line_peer&) = delete;
    line_peer& operator=(const line_peer&) = delete;

    // One line without its CR LF. Throws std::runtime_error at the end of the
    // stream or when nothing comes within the limit.
    std::string read_line();
    // Everything until the peer closes (bounded by the limit).
    std::string read_to_end();
    // True when the peer closes (or hangs up) within `wait`.
    bool closed_within(std::chrono::milliseconds wait);
    void send(std::string_view bytes);
    int fd() const { return fd_; }

  private:
    bool fill(std::chrono::milliseconds wait);
    int fd_;
    std::chrono::milliseconds limit_;
    std::string buffered_;
};

// A connection to the service on 127.0.0.1, from `source` (another loopback
// address such as 127.0.0.2, to stand for a second client host) when given.
int connect_loopback(int port, const char* source = nullptr);

// The opening as the service sends it.
struct greeting {
    std::vector<std::string> lines_before_key; // greeting and agency list, blank included
    std::string service_user;
    std::vector<std::string> agencies;
    std::string key_block; // first to second "-----" line, CR LF line ends
};
greeting read_greeting(line_peer& peer);

// The plain upload request: header lines, empty line, the filing's lines,
// empty line; every line ended by CR LF.
std::string upload_request(const std::string& entity, const std::string& filer,
                           const std::string& password, const std::string& filing_crlf);

// The plain download request for `name` with the filer's key block, and the
// filer's id and password (empty: a request for a public file).
std::string download_request(const std::string& entity, const std::string& name,
                             const std::string& key_user, const std::string& key_block, bool binary,
                             const std::string& filer = {}, const std::string& password = {});

// `armoured` as a client puts it on the line: each line with CR LF, then the
// end marker 0x1A 0x0A.
std::string wire_form(const std::string& armoured);

// Waits (bounded) until `path` holds a line containing `text`.
bool wait_for_text(const std::filesystem::path& path, const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// Every regular file under `dir`, recursively.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir);

} // namespace kestrane::test
