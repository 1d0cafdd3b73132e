// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A scripted filing service for the client's conversation: a loopback peer
// that plays the service's side line for line (greeting, agency list, key
// block, verdict), records the exact bytes the client sends, and can open
// the request with the service's secret key, as the real service would.
#pragma once

#include "loopback_server.h"
#include "pgp_fixture.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrane::test {

inline constexpr const char* end_marker = "\x1a\n";

class protocol_test : public pgp_test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The service's opening: a banner, the greeting, the agency list "AG-1",
    // "SEC", and the key block read from `key_file` (under tests/data/pgp).
    static std::string opening(const std::string& key_file = "service.asc");

    // Starts the service: sends `opening`, then, unless `after_opening` is
    // empty, reads the client's request up to the end marker into `sent`
    // and answers with `after_opening`.
    void serve(const std::string& opening, const std::string& after_opening);
    // Starts a service that runs `script` on the accepted socket.
    void serve_script(std::function<void(int peer)> script);
    // Waits for the service's script to end.
    void finish() { server_.reset(); }

    // The plain request inside `sent` (end marker dropped), opened with the
    // service's secret key by GnuPG.
    std::string opened_request();

    // Names of "zev" scratch files left in the temporary folder.
    std::vector<std::string> scratch_files_left();

    std::string sent;

  private:
    std::unique_ptr<loopback_server> server_;
};

} // namespace kestrane::test
