// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// A sandbox for one run of the command line: its own HOME and XDG folders,
// no secrets inherited from the caller, and a folder standing for drive A:.
#pragma once

#include "process.h"
#include "sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrane::test {

inline const std::string cli_program = KESTRANE_CLI;

class cli_test : public ::testing::Test {
  protected:
    cli_test() {
        sb.unsetenv("KESTRANE_FILER_PASSWORD");
        sb.unsetenv("KESTRANE_PASSPHRASE");
        sb.unsetenv("KESTRANE_DRIVE_A");
        sb.unsetenv("KESTRANE_DRIVE_B");
        std::filesystem::create_directories(drive_a);
        sb.write("drive-a/.kestrane-medium", ""); // stands in for a mounted medium
        // A copy of its own, so that whatever the library keeps beside the
        // program (keyrings) stays inside the sandbox.
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(cli_program, program);
    }

    // Runs `kestrane` with `args`, drive A: set to drive_a.
    process_result kestrane(std::vector<std::string> args, std::vector<std::string> env = {},
                            const std::string& input = {}) {
        args.insert(args.begin(), program.string());
        env.push_back("KESTRANE_DRIVE_A=" + drive_a.string());
        return run_process(args, env, input);
    }

    std::string settings_text() const { return read_file(sb.config() / "kestrane.INI"); }

    // True when `secret` lies in no file of the sandbox.
    ::testing::AssertionResult nowhere_on_disk(const std::string& secret) const {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sb.root())) {
            if (entry.is_regular_file() &&
                read_file(entry.path()).find(secret) != std::string::npos)
                return ::testing::AssertionFailure() << secret << " found in " << entry.path();
        }
        return ::testing::AssertionSuccess();
    }

    sandbox sb;
    const std::filesystem::path drive_a = sb.root() / "drive-a";
    const std::filesystem::path program = sb.root() / "bin" / "kestrane";
};

} // namespace kestrane::test
