// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// balancer - a real HAProxy in front of service nodes on this machine, run
// from the configuration the project ships (packaging/haproxy/haproxy.cfg)
// with only its addresses, ports and check interval replaced.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrane::test {

// The HAProxy program, or empty when it is not installed.
std::string haproxy_program();

// A TCP port on 127.0.0.1 that nothing listens on just now.
int free_port();

// The shipped configuration for a front on 127.0.0.1:`front` and nodes on
// 127.0.0.1:`nodes`, health checks every `check_ms`.
std::string haproxy_config(int front, const std::vector<int>& nodes, int check_ms);

class haproxy_process {
  public:
    // Writes the configuration into `folder` and starts HAProxy on it; returns
    // once a connection through the front is greeted by a node. Throws
    // std::runtime_error (with HAProxy's output) when it does not come up.
    haproxy_process(const std::filesystem::path& folder, int front, const std::vector<int>& nodes,
                    int check_ms = 200);
    ~haproxy_process();
    haproxy_process(const haproxy_process&) = delete;
    haproxy_process& operator=(const haproxy_process&) = delete;

    int port() const { return front_; }
    std::string output() const;

  private:
    pid_t pid_ = -1;
    int front_;
    std::filesystem::path log_;
};

} // namespace kestrane::test
