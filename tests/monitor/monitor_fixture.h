// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// monitor_fixture - the service test's folder and scripted filer, with the
// service started with its operator's HTTP port on loopback, and a small
// HTTP client that sends exactly the bytes a test gives it.
#pragma once

#include "service_fixture.h"

#include <map>
#include <string>

namespace kestrane::test {

struct http_answer {
    int status = 0;                             // 0 when no status line came
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Sends `request` (raw bytes) to 127.0.0.1:`port` and reads the answer to
// the end (bounded).
http_answer http_exchange(int port, const std::string& request);

// A GET of `path`, with `extra` header lines (each ended by CR LF).
http_answer http_get(int port, const std::string& path, const std::string& extra = {});

// The value of the sample `series` (name and labels exactly as written) in
// an exposition text; -1 when it is not there.
double sample(const std::string& exposition, const std::string& series);

// Counters are updated as a conversation ends, just after its client has
// its verdict: waits (bounded) until `series` on the metrics port reads
// `value`.
::testing::AssertionResult reaches(int port, const std::string& series, double value);

// A running service with its two ports.
struct monitored_node {
    std::unique_ptr<service_process> service;
    int filing_port = -1;
    int metrics_port = -1;
};

class monitor_test : public service_test {
  protected:
    // Starts the service with --metrics on a free loopback port.
    void start(std::vector<std::string> extra = {});
    // The same for the service folder `folder` (a copy of `dir`, say).
    void start_node(const fs::path& folder, std::vector<std::string> extra, monitored_node& node);
    std::string scrape() { return http_get(metrics_port, "/metrics").body; }

    std::unique_ptr<service_process> service;
    int filing_port = -1;
    int metrics_port = -1;
};

} // namespace kestrane::test
