// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "crash_harness.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrane::test {

// Runs a child program to a chosen point of death and lists what is left on disk. A traced run
// yields the names of the file-system steps, and a caller passes a 1-based position in that list
// to a second run, which dies there. Both runs steer the child through environment variables
// alone, while the timed kill goes by the clock and needs none.
std::vector<std::string> traced_steps(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env) {
    auto traced = env;
    traced.emplace_back("KESTRANE_CRASH_TRACE=1");
    const process_result r = run_process(argv, traced);
    if (r.status != 0) throw std::runtime_error(argv[0] + " failed while traced: " + r.err);
    std::vector<std::string> steps;
    std::istringstream lines(r.err);
    std::string word, name;
    long n = 0;
    // Reading by words skips other output: "step 3 rename" adds "rename", and the number is read
    // only to get past it.
    while (lines >> word) {
        if (word != "step") continue;
        lines >> n >> name;
        steps.push_back(name);
    }
    return steps;
}

process_result run_crashing_at(const std::vector<std::string>& argv, std::size_t step, bool torn,
                               std::vector<std::string> env) {
    // The child counts from 1, so 0 or a number past its last step kills nothing.
    env.push_back("KESTRANE_CRASH_AT=" + std::to_string(step));
    // The child tests only whether this variable is present, so it is left out when no torn write
    // is wanted.
    if (torn) env.emplace_back("KESTRANE_CRASH_TORN=1");
    return run_process(argv, env);
}

process_result run_killed_after(const std::vector<std::string>& argv,
                                std::chrono::microseconds delay,
                                const std::vector<std::string>& env, const std::string& mark) {
    running_program program(argv, env);
    using clock = std::chrono::steady_clock;
    if (!mark.empty()) program.wait_for(mark, std::chrono::seconds(30));
    // Keep the pipe empty while waiting, so the program never blocks on it.
    const auto deadline = clock::now() + delay;
    // The cast rounds down: with 2700 us left it asks for 2 ms.
    for (auto now = clock::now(); now < deadline; now = clock::now())
        program.read_more(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    return program.kill();
}

std::vector<std::string> strays(const std::filesystem::path& folder,
                                const std::set<std::string>& expected) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (!expected.count(name)) found.push_back(name);
    }
    return found;
}

} // namespace kestrane::test
