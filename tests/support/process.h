// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Runs a program to its end and collects its exit status and output. The
// child inherits the test's environment (so a sandbox's HOME, XDG folders
// and TMPDIR), plus `extra_env` entries of the form NAME=VALUE.
#pragma once

#include <string>
#include <vector>

namespace kestrane::test {

struct process_result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// An argument vector and an environment in the form exec and posix_spawn
// take: this process's environment followed by `extra_env` (NAME=VALUE).
class exec_vectors {
  public:
    exec_vectors(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env);
    exec_vectors(const exec_vectors&) = delete;
    exec_vectors& operator=(const exec_vectors&) = delete;
    char** argv() { return args_.data(); }
    char** envp() { return env_.data(); }

  private:
    std::vector<std::string> args_text_, env_text_;
    std::vector<char*> args_, env_;
};

process_result run_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env = {},
                           const std::string& input = {});

} // namespace kestrane::test
