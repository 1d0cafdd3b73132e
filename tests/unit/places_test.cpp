// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Where the library looks for the trust file and for its helper programs.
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
    // An executable (or, with `runnable` false, a plain) file at root/relative.
    fs::path program(const std::string& relative, bool runnable = true) {
        const fs::path p = sb.write(relative, "#!/bin/sh\n");
        fs::permissions(p, runnable ? fs::perms::owner_all : fs::perms::owner_read);
        return p;
    }
    std::string folder(const std::string& relative) {
        fs::create_directories(sb.root() / relative);
        return (sb.root() / relative).string() + "/";
    }
    sandbox sb;
};

TEST_F(places_test, a_helper_is_found_beside_the_host_then_in_libexec_then_on_path) {
    const std::string host = folder("bin"), lib = folder("libexec/kestrane");
    const std::string p1 = folder("p1"), p2 = folder("p2");
    struct row {
        const char* name;
        std::vector<std::pair<std::string, bool>> files; // relative path, executable
        program_places places;
        std::string expected; // relative to the sandbox; empty: nowhere
    };
    const std::string path = p1 + "::" + p2;
    const row rows[] = {
        {"beside the host first",
         {{"bin/helper", true}, {"libexec/kestrane/helper", true}},
         {host, lib, path},
         "bin/helper"},
        {"then libexec",
         {{"libexec/kestrane/helper", true}, {"p2/helper", true}},
         {host, lib, path},
         "libexec/kestrane/helper"},
        {"then PATH, past a file that does not run",
         {{"bin/helper", false}, {"p1/helper", false}, {"p2/helper", true}},
         {host, lib, path},
         "p2/helper"},
        {"a folder of that name is no program", {{"p2/helper/x", true}}, {host, lib, path}, ""},
        {"relative PATH entries are not searched", {}, {"", "", ":.:./:sub"}, ""},
        {"unknown library folder", {{"p1/helper", true}}, {host, "", p1}, "p1/helper"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* f :
             {"bin/helper", "libexec/kestrane/helper", "p1/helper", "p2/helper", "sub/helper"})
            fs::remove_all(sb.root() / f);
        for (const auto& [file, runnable] : r.files) program(file, runnable);
        const fs::path previous = fs::current_path();
        fs::current_path(sb.root());
        program("helper"); // in the current folder, which is never searched
        program("sub/helper");
        const auto found = find_program("helper", r.places);
        fs::current_path(previous);
        EXPECT_EQ(found.found, r.expected.empty() ? "" : (sb.root() / r.expected).string());
    }
}

TEST_F(places_test, a_failed_search_names_every_place_it_looked) {
    const std::string host = folder("bin"), lib = folder("libexec/kestrane");
    EXPECT_EQ(find_program("helper", {host, lib, "/nowhere:/none"}).looked_in,
              host + ", " + lib + ", PATH (/nowhere:/none)");
    EXPECT_EQ(find_program("helper", {"", "", ""}).looked_in, "PATH ()");
}

TEST_F(places_test, the_trust_file_is_the_first_of_its_places) {
    const fs::path user = sb.config() / "kestrane/trusted-keys.asc";
    const bool etc = fs::exists("/etc/kestrane/trusted-keys.asc");
    sb.unsetenv("KESTRANE_TRUSTED_KEYS");
    EXPECT_EQ(trusted_keys_places(),
              (std::vector<std::string>{user.string(), "/etc/kestrane/trusted-keys.asc"}));
    EXPECT_EQ(trusted_keys_file(), etc ? "/etc/kestrane/trusted-keys.asc" : "");
    sb.write("config/kestrane/trusted-keys.asc", "keys");
    EXPECT_EQ(trusted_keys_file(), user.string());
    EXPECT_EQ(user_trusted_keys_path(), user.string());
    // Named, it is the only place, even when it is missing.
    sb.setenv("KESTRANE_TRUSTED_KEYS", (sb.root() / "absent.asc").c_str());
    EXPECT_EQ(trusted_keys_places(), std::vector<std::string>{(sb.root() / "absent.asc").string()});
    EXPECT_EQ(trusted_keys_file(), (sb.root() / "absent.asc").string());
    // Without XDG_CONFIG_HOME the user's place is under ~/.config.
    sb.unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(user_trusted_keys_path(), (sb.root() / ".config/kestrane/trusted-keys.asc").string());
}

} // namespace
