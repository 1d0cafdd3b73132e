// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The library as a real host process sees it: load reads the settings file,
// unload writes it, and everything goes through the exported interface.
#include "process.h"
#include "sandbox.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using kestrane::test::read_file;
using kestrane::test::run_process;
using kestrane::test::sandbox;

const std::string host = KESTRANE_TEST_HOST; // .../tool.beta.exe

TEST(host_process, a_first_run_writes_the_defaults_to_the_file_named_after_the_program) {
    sandbox sb;
    const auto r = run_process({host, "show"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The build's folder of programs is no portable tree: the keyrings go to the data folder.
    const std::string folder = (sb.root() / "data/kestrane/").string();
    EXPECT_EQ(r.out, "ini_file=tool.beta.INI\npubring=" + folder + "pubring.pgp\npvtring=" +
                         folder + "secring.pgp\nPGPuser=UPZNMDC4\nFilerID=\n");
    const std::string text = read_file(sb.config() / "tool.beta.INI");
    EXPECT_EQ(text.rfind("[Settings]\nComm_Method=1\nFilerID=\n", 0), 0u) << text;
    EXPECT_NE(text.find("COMdial_dnld=ATDT\n"), std::string::npos);
}

// A copy of the host in a folder of its own, with and without the mark of a
// portable tree beside it.
TEST(host_process, only_a_portable_tree_keeps_its_keyrings_beside_the_program) {
    for (const bool portable : {false, true}) {
        SCOPED_TRACE(portable ? "portable" : "installed");
        sandbox sb;
        const fs::path bin = sb.root() / "bin";
        fs::create_directories(bin);
        fs::copy_file(host, bin / "tool.beta.exe");
        if (portable) sb.write("bin/kestrane-portable", "");
        const auto r = run_process({(bin / "tool.beta.exe").string(), "show"});
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path rings = portable ? bin : sb.root() / "data/kestrane";
        EXPECT_NE(r.out.find("\npubring=" + (rings / "pubring.pgp").string() + "\n"),
                  std::string::npos)
            << r.out;
    }
}

TEST(host_process, settings_survive_a_restart_and_the_password_never_reaches_the_disk) {
    sandbox sb;
    ASSERT_EQ(run_process({host, "secrets", "Hunter2-Secret", "ACME-42"}).status, 0);
    const auto r = run_process({host, "show"});
    EXPECT_NE(r.out.find("FilerID=ACME-42\n"), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(sb.root())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_file(entry.path()).find("Hunter2-Secret"), std::string::npos)
            << entry.path();
    }
}

TEST(host_process, a_settings_file_that_cannot_be_written_is_reported) {
    sandbox sb;
    const auto not_a_folder = sb.write("config-file", "x");
    sb.setenv("XDG_CONFIG_HOME", not_a_folder.c_str());
    const auto r = run_process({host, "secrets", "pw", "ACME-42"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Settings not saved: " + (not_a_folder / "tool.beta.INI").string() +
                         ": Not a directory\n");
}

TEST(host_process, a_host_files_onto_a_diskette_and_sees_every_message) {
    sandbox sb;
    const auto drive = sb.root() / "drive-a";
    fs::create_directories(drive);
    sb.write("drive-a/.kestrane-medium", ""); // stands in for a mounted medium
    const auto filing = sb.write("q1.pdp", "abc");
    const auto r =
        run_process({host, "diskette", filing.string()}, {"KESTRANE_DRIVE_A=" + drive.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "message:    Using A:\n"
                     "box:KESTRANE:Please insert a formatted, blank diskette into drive A:\n"
                     "message:    Copying\n"
                     "md5:900150983cd24fb0d6963f7d28e17f72\n"
                     "result:1\n");
    EXPECT_EQ(read_file(drive / "q1.pdp"), "abc");
    // The method came from the call and is kept for the next run.
    EXPECT_NE(read_file(sb.config() / "tool.beta.INI").find("Comm_Method=2\n"), std::string::npos);
}

} // namespace
