// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// filing_service - a kestrane-service of its own for the client's tests and
// benchmarks: a service folder with one agency and one filer, served on a
// free loopback port. Every wait on the process is bounded; a service still
// running when the object goes is stopped, and one whose test process dies
// without stopping it (a crash, an abort, a kill) is killed with it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace kestrane::test {

class filing_service {
  public:
    // Creates the service in `folder` (which must hold none yet) with
    // `agency` and the filer `filer_id` known by `password`. Throws
    // std::runtime_error with the service's own words when a step fails.
    filing_service(const std::filesystem::path& folder, const std::string& agency,
                   const std::string& filer_id, const std::string& password);
    ~filing_service();
    filing_service(const filing_service&) = delete;
    filing_service& operator=(const filing_service&) = delete;

    // Serves on 127.0.0.1 at a port the system picks, and returns once the
    // service has said where it listens (throws when it does not within
    // `limit`). A conversation is cut off after `idle` seconds of silence,
    // so a client waiting for an answer that never comes is let go. The
    // service is killed when the thread that called start ends, so start it
    // from the thread that outlives it (the test's main thread).
    void start(std::chrono::milliseconds limit = std::chrono::seconds(20), int idle = 10);

    // SIGTERM, then up to `limit` for the service to end; it is killed
    // after that. Returns its exit status, or -1 when it had to be killed
    // or was not running.
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    // The host text a client is given: "127.0.0.1:" + port.
    std::string host() const;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path inbox() const { return folder_ / "inbox"; }
    std::filesystem::path outbox() const { return folder_ / "outbox"; }
    // The authority key clients trust, made by init.
    std::filesystem::path trusted_keys() const { return folder_ / "trusted-keys.asc"; }
    std::filesystem::path log() const { return folder_ / "service.log"; }

  private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = -1;
};

} // namespace kestrane::test
