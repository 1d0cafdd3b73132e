// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Runs a program, to its end or in the background, and collects its exit
// status and output. The child inherits the test's environment (so a
// sandbox's HOME, XDG folders and TMPDIR), plus entries of the form
// NAME=VALUE. Every wait is bounded.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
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

// How long run_process and running_program::finish wait for a program to end: far beyond any
// program a test runs, so that only a hang reaches it. The program is then killed and they throw
// std::runtime_error with what it had written.
inline constexpr std::chrono::seconds process_limit{60};

// A program started in the background, with `input` on its standard input,
// its standard output and standard error read into one text as it writes
// them; killed with SIGKILL when the object goes, if it has not been before.
class running_program {
  public:
    explicit running_program(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env = {},
                             const std::string& input = {});
    ~running_program();
    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;

    // Reads what the program wrote, waiting at most `wait` for the first
    // bytes; false when nothing came (it has ended, or is busy).
    bool read_more(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Reads until the output holds `text` (true), or the program ends or
    // `limit` passes (false).
    bool wait_for(const std::string& text, std::chrono::milliseconds limit);
    bool ended() const; // without reaping it
    pid_t pid() const { return pid_; }
    const std::string& output() const { return out_; }
    // SIGKILL, then the rest of the output and the exit status.
    process_result kill();
    // Reads until the program ends; its exit status and output. One still
    // running after `limit` is killed, and finish throws std::runtime_error.
    process_result finish(std::chrono::milliseconds limit = process_limit);

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string out_;
};

process_result run_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env = {},
                           const std::string& input = {});

} // namespace kestrane::test
