// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "monitor_fixture.h"

#include <algorithm>
#include <sstream>
#include <thread>

namespace kestrane::test {

namespace {

int port_of(const std::string& notice) {
    return std::stoi(notice.substr(notice.rfind(':') + 1));
}

} // namespace

http_answer http_exchange(int port, const std::string& request) {
    line_peer peer(connect_loopback(port));
    peer.send(request);
    const std::string text = peer.read_to_end();
    http_answer a;
    // Without a blank line this is npos: the whole text is then parsed as the head and the body
    // stays empty.
    const auto end_of_head = text.find("\r\n\r\n");
    std::istringstream head(text.substr(0, end_of_head));
    std::string line;
    // In "HTTP/1.1 404 Not Found" the code starts at offset 9, and twelve characters are the least
    // that hold all three digits.
    if (std::getline(head, line) && line.rfind("HTTP/1.", 0) == 0 && line.size() >= 12)
        a.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        // A header sent twice keeps its last value.
        a.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    if (end_of_head != std::string::npos) a.body = text.substr(end_of_head + 4);
    return a;
}

http_answer http_get(int port, const std::string& path, const std::string& extra) {
    // http_exchange reads until the peer closes, so the request has to ask for that.
    return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
                                   "Connection: close\r\n\r\n");
}

double sample(const std::string& exposition, const std::string& series) {
    std::istringstream lines(exposition);
    // The added space ends the name: "t_total" matches neither "t_total_count 4" nor a labelled
    // "t_total{". Matching only at the line's start passes over the # HELP and # TYPE lines.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
    return -1;
}

::testing::AssertionResult reaches(int port, const std::string& series, double value) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    double seen = -1;
    while (std::chrono::steady_clock::now() < until) {
        seen = sample(http_get(port, "/metrics").body, series);
        // The match is exact, so a counter that has already gone past the value never satisfies it
        // and the wait runs out.
        if (seen == value) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << series << " is " << seen << ", not " << value;
}

// Results go out through node because ASSERT_EQ needs a function returning void. A failed one
// leaves only this function, with any port not yet read still -1.
void monitor_test::start_node(const fs::path& folder, std::vector<std::string> extra,
                              monitored_node& node) {
    // Port 0 lets the system pick free ports, so the real ones are known only from the
    // announcements.
    std::vector<std::string> args{"serve",       folder.string(), "--listen",
                                  "127.0.0.1:0", "--metrics",     "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    node.service = std::make_unique<service_process>(args);
    // The operator's port is announced first, then the filing port.
    ASSERT_EQ(node.service->notice().rfind("metrics on 127.0.0.1:", 0), 0u)
        << node.service->notice();
    node.metrics_port = port_of(node.service->notice());
    const std::string listening = node.service->next_line();
    ASSERT_EQ(listening.rfind("listening on ", 0), 0u) << listening;
    node.filing_port = port_of(listening);
}

void monitor_test::start(std::vector<std::string> extra) {
    monitored_node node;
    // dir is read here, so a test that wants another folder sets it before calling start.
    start_node(dir, std::move(extra), node);
    service = std::move(node.service);
    filing_port = node.filing_port;
    metrics_port = node.metrics_port;
}

} // namespace kestrane::test
