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

process_result run_process(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env = {},
                           const std::string& input = {});

} // namespace kestrane::test
