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
    const std::string folder = fs::path(host).parent_path().string() + "/";
    EXPECT_EQ(r.out, "ini_file=tool.beta.INI\npubring=" + folder + "pubring.pgp\npvtring=" +
                         folder + "secring.pgp\nPGPuser=UPZNMDC4\nFilerID=\n");
    const std::string text = read_file(sb.config() / "tool.beta.INI");
    EXPECT_EQ(text.rfind("[Settings]\nComm_Method=1\nFilerID=\n", 0), 0u) << text;
    EXPECT_NE(text.find("COMdial_dnld=ATDT\n"), std::string::npos);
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

TEST(host_process, a_host_files_onto_a_diskette_and_sees_every_message) {
    sandbox sb;
    const auto drive = sb.root() / "drive-a";
    fs::create_directories(drive);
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
