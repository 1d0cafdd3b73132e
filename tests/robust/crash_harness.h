// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Runs a program that writes files and kills it with SIGKILL part-way, at a
// chosen file-system step (a program linked with crash_points.c) or after a
// chosen time (any program), so that a test can show what a crash at that
// point leaves on disk. Nothing here knows what the program writes: the
// settings file today, the keyrings and an installed download later.
#pragma once

#include "process.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kestrane::test {

inline constexpr int killed_status = 128 + 9; // run_process's form of death by SIGKILL

// The file-system steps (write, fsync, rename, ...) that one run of `argv`
// takes, in order, as crash_points.c counts them.
std::vector<std::string> traced_steps(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& env = {});

// Runs `argv`, killed just before its `step`-th step (1-based); with `torn` a
// write step first writes half its bytes, as a write cut by a power loss.
process_result run_crashing_at(const std::vector<std::string>& argv, std::size_t step, bool torn,
                               std::vector<std::string> env = {});

// Starts `argv`, kills it with SIGKILL `delay` after it has written `mark`
// (after its start when `mark` is empty), and returns what it wrote up to then
// (standard output and standard error together, in `out`). A program that never
// writes the mark is killed after ten seconds.
process_result run_killed_after(const std::vector<std::string>& argv,
                                std::chrono::microseconds delay,
                                const std::vector<std::string>& env = {},
                                const std::string& mark = {});

// The names in `folder` other than those in `expected`: what a crash left.
std::vector<std::string> strays(const std::filesystem::path& folder,
                                const std::set<std::string>& expected);

} // namespace kestrane::test
