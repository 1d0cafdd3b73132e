// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// live_service - a kestrane-service of the test's own for end-to-end runs:
// a service folder set up in the test's sandbox (one agency, one filer),
// served as a real process on a free loopback port or as a modem on a
// pseudo-terminal, and stopped (with a check that it ended cleanly) when the
// object goes.
#pragma once

#include "service_peer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::test {

inline const std::string e2e_agency = "SEC";
inline const std::string e2e_filer = "ACME-7";
inline const std::string e2e_password = "open sesame 42";

class live_service {
  public:
    // Runs `init` and `add-filer` in `dir`; fails the test when either does.
    explicit live_service(std::filesystem::path dir);

    // Serves over TCP on `listen` (port 0 takes a free one), with `options`
    // added to the serve command; returns the address with the port taken,
    // as a client's host text.
    std::string serve_tcp(const std::string& listen = "127.0.0.1:0",
                          const std::vector<std::string>& options = {});
    // Serves as a modem whose line is at `link`; `answer` ("BUSY", "NO
    // CARRIER") makes it refuse every call with that word.
    void serve_modem(const std::filesystem::path& link, const std::string& answer = {});
    // SIGTERM, bounded wait, and a test failure unless it ended with status 0.
    void stop() { process_.reset(); }
    service_process* process() { return process_.get(); }

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path trust_file() const { return dir_ / "trusted-keys.asc"; }
    std::filesystem::path inbox() const { return dir_ / "inbox"; }
    std::filesystem::path outbox() const { return dir_ / "outbox"; }
    std::string log() const;

    // The filing stored under the receipt of `verdict` ("ACCEPTED <receipt>"),
    // or nullopt when the verdict names none or nothing is stored.
    std::optional<std::string> stored_filing(const std::string& verdict) const;

  private:
    std::filesystem::path dir_;
    std::unique_ptr<service_process> process_;
};

// Entries of /proc/self/fd (but the process-wide random device): the same
// count before and after a transfer means the client kept no descriptor.
int open_descriptors();

// Names of "zev" scratch files in `folder`.
std::vector<std::string> scratch_files_in(const std::filesystem::path& folder);

} // namespace kestrane::test
