// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The secret check: after a run, neither the filer's password nor the local
// pass phrase may be found in the clear anywhere a user or another program
// could read it later: any file in the sandbox (the settings file, the
// feedback file, the temporary folder, the keyrings, the medium) or what the
// run printed.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrane::test {

struct captured_text {
    std::string name; // for the failure message: "stdout", "stderr", ...
    std::string text;
};

// Succeeds when no secret shows in any file under `root` or in any of
// `streams`. Each secret is looked for as given and as a comma-separated field
// would carry it (double quotes made single, white space made blanks), so a
// secret that passed through the feedback file is found too. A file that
// cannot be read is a failure: it could hold one.
::testing::AssertionResult no_secret_anywhere(const std::filesystem::path& root,
                                              const std::vector<std::string>& secrets,
                                              const std::vector<captured_text>& streams = {});

} // namespace kestrane::test
