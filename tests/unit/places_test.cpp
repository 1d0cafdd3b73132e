// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Where the library looks for the trust file.
#include "platform/places.h"
#include "sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace kestrane::platform;
using kestrane::test::sandbox;

class places_test : public ::testing::Test {
  protected:
    sandbox sb;
};

TEST_F(places_test, the_trust_file_is_the_first_of_its_places) {
    const fs::path user = sb.config() / "kestrane/trusted-keys.asc";
    // The machine that runs the tests may have this file, and the sandbox can't hide it, so the
    // expectation below depends on what is there.
    const bool etc = fs::exists("/etc/kestrane/trusted-keys.asc");
    sb.unsetenv("KESTRANE_TRUSTED_KEYS");
    // Both places are listed although the user's file has not been written yet.
    EXPECT_EQ(trusted_keys_places(),
              (std::vector<std::string>{user.string(), "/etc/kestrane/trusted-keys.asc"}));
    EXPECT_EQ(trusted_keys_file(), etc ? "/etc/kestrane/trusted-keys.asc" : "");
    sb.write("config/kestrane/trusted-keys.asc", "keys");
    // The user's file wins even on a machine where the one in /etc exists too.
    EXPECT_EQ(trusted_keys_file(), user.string());
    EXPECT_EQ(user_trusted_keys_path(), user.string());
    // Named, it is the only place, even when it is missing.
    sb.setenv("KESTRANE_TRUSTED_KEYS", (sb.root() / "absent.asc").c_str());
    EXPECT_EQ(trusted_keys_places(), std::vector<std::string>{(sb.root() / "absent.asc").string()});
    // A named file is returned though it is absent, whereas the usual places give an empty string
    // when neither file exists.
    EXPECT_EQ(trusted_keys_file(), (sb.root() / "absent.asc").string());
    // Without XDG_CONFIG_HOME the user's place is under ~/.config.
    sb.unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(user_trusted_keys_path(), (sb.root() / ".config/kestrane/trusted-keys.asc").string());
}

} // namespace
