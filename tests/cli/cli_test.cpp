// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The command line as scripts see it: pipes for standard input, output and
// error, no terminal anywhere.
#include "cli_fixture.h"
#include "text_forms.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the command-line program in a sandbox and checks what a caller can see: exit status, both
// output streams, the settings file and the files left behind. Tests write a small filing, call
// the fixture's kestrane() and compare the result; two parameterised suites and several tables
// repeat that over many argument lists. Within a test, state carries from run to run (settings,
// journal, files in drive A:), so the order of runs matters there, while each test gets a new
// fixture. Where pipes must be shaped or a live process watched, the test starts the program
// itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrane::test::cli_test;
using kestrane::test::read_file;

// `name` becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores. In `args` the word FILING is replaced by the path of a file the
// test writes.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of the bytes of the struct.
void PrintTo(const usage_case& c, std::ostream* os) {
    *os << c.name;
}

class usage_errors : public cli_test, public ::testing::WithParamInterface<usage_case> {};

TEST_P(usage_errors, exit_64_with_a_message_and_store_nothing) {
    sb.write("q1.pdp", "filing\n");
    std::vector<std::string> args;
    // Only an argument equal to FILING is replaced: {"send", "FILING"} becomes "send" and the full
    // path of q1.pdp. The file exists, so the unknown command is the only thing wrong.
    for (const auto& a : GetParam().args)
        args.push_back(a == "FILING" ? (sb.root() / "q1.pdp").string() : a);
    // No input is passed, which is what empty_password_input relies on: --password-stdin then
    // finds no line to read.
    const auto r = kestrane(args);
    EXPECT_EQ(r.status, 64) << r.out << r.err;
    // The message belongs on standard error and standard output stays empty, so a script that
    // captures the output never takes an error for a result.
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.out, "");
    // A usage error stores nothing, found by the parser or after it: not even
    // a settings file with the defaults is made.
    EXPECT_FALSE(fs::exists(sb.config() / "kestrane.INI")) << settings_text();
}

// A single name of 300 characters, used for --feedback below; it must be refused as a usage error
// before anything is stored.
const std::string long_path(300, 'f');

// Each argument list is meant to be wrong in one respect: download_without_password, for example,
// names the file, the output, the host and the filer and lacks only the password. NOT-STORED would
// stand out in the settings text printed on failure. The numeric hosts are on the loopback, so a
// case that slips past the checks does not leave this machine.
INSTANTIATE_TEST_SUITE_P(
    cli, usage_errors,
    ::testing::Values(
        usage_case{"no_command", {}}, usage_case{"unknown_command", {"send", "FILING"}},
        usage_case{"upload_without_file", {"upload", "--filer-id", "NOT-STORED"}},
        usage_case{"missing_filing", {"upload", "/nonexistent/q.pdp", "--filer-id", "NOT-STORED"}},
        usage_case{"unknown_method",
                   {"upload", "FILING", "--method", "fax", "--filer-id", "NOT-STORED"}},
        usage_case{"password_as_argument", {"upload", "FILING", "--password", "NOT-STORED"}},
        usage_case{"feedback_path_too_long",
                   {"upload", "FILING", "--feedback", long_path, "--filer-id", "NOT-STORED"}},
        usage_case{"download_without_output", {"download", "r.txt", "--agency", "NOT-STORED"}},
        usage_case{"download_onto_a_diskette", {"download", "r.txt", "-o", "x", "--method", "a"}},
        usage_case{"empty_password_input",
                   {"upload", "FILING", "--method", "tcp", "--host", "127.0.0.1:1",
                    "--password-stdin", "--filer-id", "NOT-STORED"}},
        usage_case{"no_password_and_no_terminal",
                   {"upload", "FILING", "--method", "tcp", "--host", "127.0.0.1:1"}},
        usage_case{"download_for_nobody",
                   {"download", "r.txt", "-o", "x", "--method", "tcp", "--host", "127.0.0.1:1",
                    "--agency", "NOT-STORED"}},
        usage_case{"download_without_password",
                   {"download", "r.txt", "-o", "x", "--method", "tcp", "--host", "127.0.0.1:1",
                    "--filer-id", "NOT-STORED"}},
        // The host is checked as it is parsed: a malformed one is never stored.
        usage_case{"host_with_a_bad_port",
                   {"upload", "FILING", "--host", "127.0.0.1:66x", "--filer-id", "NOT-STORED"}},
        usage_case{"host_with_port_0",
                   {"upload", "FILING", "--host", "agency.example:0", "--filer-id", "NOT-STORED"}},
        usage_case{"host_with_a_space",
                   {"upload", "FILING", "--host", "agency example", "--filer-id", "NOT-STORED"}},
        usage_case{"host_without_a_name",
                   {"upload", "FILING", "--host", ":667", "--filer-id", "NOT-STORED"}},
        usage_case{"ipv6_host_unclosed",
                   {"upload", "FILING", "--host", "[::1:667", "--filer-id", "NOT-STORED"}},
        usage_case{"download_host_malformed",
                   {"download", "r.txt", "-o", "x", "--host", "h:99999", "--public", "--agency",
                    "NOT-STORED"}},
        usage_case{"tcp_without_any_host",
                   {"upload", "FILING", "--method", "tcp", "--filer-id", "NOT-STORED"}},
        usage_case{"download_without_any_host",
                   {"download", "r.txt", "-o", "x", "--method", "tcp", "--public", "--agency",
                    "NOT-STORED"}},
        usage_case{"public_download_with_a_password",
                   {"download", "r.txt", "-o", "x", "--method", "tcp", "--public",
                    "--password-stdin", "--agency", "NOT-STORED"}},
        usage_case{"public_download_for_a_filer",
                   {"download", "r.txt", "-o", "x", "--method", "tcp", "--public", "--filer-id",
                    "NOT-STORED"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(cli_test, help_documents_the_exit_statuses_and_exits_0) {
    const auto r = kestrane({"--help"});
    EXPECT_EQ(r.status, 0);
    // The fragments include the spacing of the status table, so realigning the help text breaks
    // this test as well as changing a status does.
    for (const char* text : {"0   done", "2   stopped", "1   failed", "64  usage error",
                             "a time limit", "130 cancelled by Ctrl-C (143: by SIGTERM)",
                             "--password-stdin", "KESTRANE_FILER_PASSWORD"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// Well-formed hosts are taken and stored, and a download with no host of its
// own goes to the service and agency of the uploads.
TEST_F(cli_test, well_formed_hosts_are_stored_and_downloads_use_the_uploads_service) {
    const auto filing = sb.write("q1.pdp", "x");
    // Covers IPv4, bracketed IPv6 with a port, bare IPv6, a name with capitals and a final dot,
    // and a name with a hyphen. The check below looks for the whole line, so each must be stored
    // letter for letter.
    for (const std::string host : {"127.0.0.1:667", "[::1]:6679", "::1", "Filing.Agency.example.",
                                   "filing-2.agency.example:1"}) {
        // A diskette upload needs no network, so the run can end with 0 while its --host is still
        // checked and stored.
        const auto r = kestrane({"upload", filing.string(), "--method", "a", "--host", host});
        EXPECT_EQ(r.status, 0) << host << r.err;
        // The copy has to go, or the next round would find a medium that is not blank and stop
        // with status 2.
        fs::remove(drive_a / "q1.pdp");
        EXPECT_NE(settings_text().find("TCPHost=" + host + "\n"), std::string::npos) << host;
    }
    // The last host of the loop is still in the settings, so 64 shows that an explicitly empty
    // --host is not filled in from there.
    const auto none = kestrane({"upload", filing.string(), "--method", "tcp", "--host", ""});
    EXPECT_EQ(none.status, 64);
    // Settings with the uploads' host and agency but none of the _dnld keys; the download below
    // must take both from here and write them under its own keys.
    sb.write("config/kestrane.INI",
             "[Settings]\nComm_Method=0\nTCPHost=127.0.0.1:1\nEntity=AG-7\n");
    const auto r =
        kestrane({"download", "r.txt", "-o", (sb.root() / "r.txt").string(), "--public"});
    // The run must get past the argument checks; which status it then ends with is left open. The
    // stored port is 1, so ":667" in the message would mean that another port was tried.
    EXPECT_NE(r.status, 64) << r.err;
    EXPECT_EQ(r.err.find(":667"), std::string::npos) << r.err;
    const std::string ini = settings_text();
    EXPECT_NE(ini.find("TCPHost_dnld=127.0.0.1:1\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Entity_dnld=AG-7\n"), std::string::npos) << ini;
    // With no host in the settings and none given, there is nowhere to send the filing. The whole
    // of standard error is compared, so no second line may follow.
    sb.write("config/kestrane.INI", "[Settings]\nComm_Method=0\n");
    EXPECT_EQ(kestrane({"upload", filing.string(), "--method", "tcp"}).err,
              "kestrane: no service host set: give --host HOST[:PORT]\n");
}

// Asking for help, the version or the journal leaves the settings as they
// were: no file is made, and nothing says it could not be saved.
// A malformed host that an older version stored is named, with the way out,
// before anything is sent; a good --host replaces it.
TEST_F(cli_test, a_malformed_stored_host_is_refused_until_a_good_one_is_given) {
    const auto filing = sb.write("q1.pdp", "x");
    // The two hosts are malformed in different ways: 66x is not a number, and 0 lies outside 1 to
    // 65535. An upload reads TCPHost and a download TCPHost_dnld, so each case meets its own
    // error.
    const std::string ini = "[Settings]\nComm_Method=0\nTCPHost=127.0.0.1:66x\nTCPHost_dnld=h:0\n";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"upload", filing.string(), "--password-stdin"},
         "kestrane: the stored service host 127.0.0.1:66x is not HOST[:PORT] (the port 66x is not "
         "a number from 1 to 65535): give --host HOST[:PORT]\n"},
        {{"download", "r.txt", "-o", (sb.root() / "r.txt").string(), "--public"},
         "kestrane: the stored service host h:0 is not HOST[:PORT] (the port 0 is not a number "
         "from 1 to 65535): give --host HOST[:PORT]\n"},
    };
    for (const auto& c : cases) {
        // Written anew for each case, so that both start from the same bytes and the comparison at
        // the end does not depend on the run before.
        sb.write("config/kestrane.INI", ini);
        // A password line is supplied, so that a missing password cannot be the cause of the 64.
        const auto r = kestrane(c.args, {}, "password\n");
        EXPECT_EQ(r.status, 64) << r.out << r.err;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(settings_text(), ini) << "a refused run leaves the settings as they were";
    }
    // Given a good host, the run goes to it (here nothing listens) and stores it.
    const auto r =
        kestrane({"upload", filing.string(), "--host", "127.0.0.1:1", "--password-stdin"},
                 {"KESTRANE_PASSPHRASE=phrase"}, "password\n");
    EXPECT_NE(r.status, 64) << r.err;
    EXPECT_NE(settings_text().find("TCPHost=127.0.0.1:1\n"), std::string::npos) << settings_text();
}

// A usage error ends the run before it reads its password from standard
// input; the test that gave the input goes on (more than a pipe holds, so
// the program has surely gone when the write fails).
TEST(test_programs, a_program_that_reads_none_of_its_input_ends_only_itself) {
    const std::string input(1 << 20, 'x');
    // Both ways of starting a program are tried: run_process does everything in one call,
    // running_program is ended by a separate finish(). Writing to a pipe without a reader raises
    // SIGPIPE, whose default action would end the whole test program.
    EXPECT_EQ(kestrane::test::run_process({"/bin/true"}, {}, input).status, 0);
    kestrane::test::running_program started({"/bin/true"}, {}, input);
    EXPECT_EQ(started.finish().status, 0);
}

TEST_F(cli_test, runs_that_only_show_something_write_no_settings) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"--version"},
                                               {"upload", "--help"},
                                               {"trust", "list", "--help"},
                                               {"settings"},
                                               {"history"},
                                               {"history", "--json"},
                                               {"trust", "list"}}) {
        // Nothing at all is written: no settings, no keyring folder, no journal.
        const auto everything = [this] {
            // Takes the paths of all files and folders in the sandbox. They are sorted because
            // directory iteration has no fixed order; two lists are then equal only when no path
            // was added or removed.
            std::vector<std::string> paths;
            for (const auto& entry : fs::recursive_directory_iterator(sb.root()))
                paths.push_back(entry.path().string());
            std::sort(paths.begin(), paths.end());
            return paths;
        };
        // Taken anew before each run. No settings file exists at this point, so a run that saved
        // the defaults would add a path and be caught.
        const auto before = everything();
        const auto r = kestrane(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        // A failed attempt to save leaves no new path, so the message has to be looked for
        // separately.
        EXPECT_EQ(r.err.find("Settings not saved"), std::string::npos) << r.err;
        EXPECT_EQ(everything(), before) << args.back();
    }
}

// Where no settings file can be written (the configuration folder is a file),
// a transfer says so once; help, the commands that only show something and
// usage errors write nothing, so they have nothing to say about it.
TEST_F(cli_test, settings_not_saved_is_said_once_and_only_by_a_transfer) {
    // A regular file in place of the folder makes every path below it fail with ENOTDIR. That
    // works for root too, whom permission bits would not stop.
    const auto not_a_folder = sb.write("config-file", "x");
    sb.setenv("XDG_CONFIG_HOME", not_a_folder.c_str());
    const std::string line =
        "Settings not saved: " + (not_a_folder / "kestrane.INI").string() + ": Not a directory\n";
    const auto filing = sb.write("q1.pdp", "x");
    // Only the last case gets as far as a transfer. The upload with --method tcp has no host and
    // ends as a usage error, so like the unknown option it must not mention the settings. As one
    // run alone writes to drive A:, the medium needs no clearing between cases.
    const struct {
        std::vector<std::string> args;
        int status;
        bool said;
    } cases[] = {
        {{"--help"}, 0, false},
        {{"--version"}, 0, false},
        {{"settings"}, 0, false},
        {{"history"}, 0, false},
        {{"trust", "list"}, 0, false},
        {{"upload", filing.string(), "--bogus"}, 64, false},
        {{"upload", filing.string(), "--method", "tcp"}, 64, false},
        {{"upload", filing.string(), "--method", "a"}, 0, true},
    };
    for (const auto& c : cases) {
        const auto r = kestrane(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        // Counts the line instead of only finding it, since saying it twice is a failure too. Each
        // search starts one character after the last hit.
        std::size_t times = 0;
        for (std::size_t at = r.err.find(line); at != std::string::npos;
             at = r.err.find(line, at + 1))
            ++times;
        EXPECT_EQ(times, c.said ? 1u : 0u) << c.args.back() << "\n" << r.err;
    }
}

// The journal as a table: a header, and each column starting where its
// heading does, whatever the widths of the texts.
TEST_F(cli_test, history_is_an_aligned_table_with_a_header) {
    // An empty journal gives a sentence, not a header without rows. This also shows that the rows
    // counted below come from the two uploads of this test.
    EXPECT_EQ(kestrane({"history"}).out, "The journal holds no transfer.\n");
    const auto filing = sb.write("q1.pdp", "x");
    // The agencies are 1 and 13 characters long, so the columns after AGENCY line up only when the
    // shorter text is padded to the width of the longer.
    ASSERT_EQ(kestrane({"upload", filing.string(), "--method", "a", "--agency", "A"}).status, 0);
    // Makes the medium blank again for the second upload.
    fs::remove(drive_a / "q1.pdp");
    ASSERT_EQ(
        kestrane({"upload", filing.string(), "--method", "a", "--agency", "LONG-AGENCY-9"}).status,
        0);
    std::istringstream lines(kestrane({"history"}).out);
    std::string header, row;
    ASSERT_TRUE(std::getline(lines, header));
    // With STARTED at position 0 every other heading stands at 1 or later, which keeps row[at - 1]
    // below in range.
    EXPECT_EQ(header.rfind("STARTED", 0), 0u) << header;
    int rows = 0;
    while (std::getline(lines, row)) {
        ++rows;
        for (const char* heading : {"STATE", "DIRECTION", "METHOD", "AGENCY", "RECEIPT", "FILE"}) {
            const std::size_t at = header.find(heading);
            // Also catches a missing heading: find() then gives npos, which is not below the row's
            // size, and the test stops before row[at] is read.
            ASSERT_LT(at, row.size()) << row;
            // A cell starts exactly under its heading when there is a character at that position
            // and a space before it. An empty cell fails as well, so an upload to a diskette,
            // which gets no receipt, still needs some text under RECEIPT.
            EXPECT_NE(row[at], ' ') << heading << "\n" << header << "\n" << row;
            EXPECT_EQ(row[at - 1], ' ') << heading << "\n" << header << "\n" << row;
        }
    }
    // Without this count the loop would pass on a table that has a header and no rows.
    EXPECT_EQ(rows, 2);
}

// The keyring folder holds the secret key: a folder others may read is made
// owner-only, and the journal in it is the owner's alone.
TEST_F(cli_test, the_keyring_folder_and_the_journal_are_owner_only) {
    const fs::path rings = sb.root() / "rings";
    // The folder and the journal exist beforehand with modes that let others read them, so the
    // test sees existing ones tightened, not just new ones made properly. chmod sets the modes
    // exactly, whatever the umask left.
    fs::create_directories(rings);
    ::chmod(rings.c_str(), 0755);
    sb.write("rings/journal.db", "");
    ::chmod((rings / "journal.db").c_str(), 0644);
    const auto filing = sb.write("q1.pdp", "x");
    // The status is not checked, because only the modes left behind matter here. The password and
    // the passphrase are given so that the run does not end early for want of them.
    kestrane(
        {"upload", filing.string(), "--method", "tcp", "--host", "127.0.0.1:1", "--password-stdin"},
        {"KESTRANE_HOME=" + rings.string(), "KESTRANE_PASSPHRASE=phrase"}, "password\n");
    struct stat st {};
    ASSERT_EQ(::stat(rings.c_str(), &st), 0);
    // The mask 0777 drops the file type from st_mode. What remains must grant nothing to group or
    // others: 0755 has become 0700, and below 0644 has become 0600.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((rings / "journal.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only root can give a folder to another user, so an ordinary user's test run skips this part.
    if (::geteuid() == 0) {
        // Another user's folder is refused, not taken over.
        const fs::path theirs = sb.root() / "theirs";
        fs::create_directories(theirs);
        // A numeric owner that differs from the root running the test; chown needs no account of
        // that number to exist.
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        const auto r = kestrane({"upload", filing.string(), "--method", "tcp", "--host",
                                 "127.0.0.1:1", "--password-stdin"},
                                {"KESTRANE_HOME=" + theirs.string(), "KESTRANE_PASSPHRASE=phrase"},
                                "password\n");
        // Status 1, not 64: the arguments are fine and the refusal comes during the run, so its
        // reason stands in the transcript on standard output.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("belongs to another user"), std::string::npos) << r.out;
        // The refusal comes before the first write: neither a keyring nor a journal may be left in
        // the folder.
        EXPECT_TRUE(fs::is_empty(theirs));
    }
}

// One upload to a diskette: what the medium holds beforehand, the options, and the result to
// expect. `name` follows the same rules as in usage_case.
struct diskette_case {
    const char* name;
    std::vector<std::string> setup; // files to leave in drive A: first
    std::vector<std::string> args;  // after "upload FILING"
    int status;
    // All of standard output, compared exactly, with the indentation and the final newline.
    const char* transcript;
    // Whether drive A: must hold an exact copy of the filing afterwards.
    bool copied;
};

void PrintTo(const diskette_case& c, std::ostream* os) {
    *os << c.name;
}

class diskette_results : public cli_test, public ::testing::WithParamInterface<diskette_case> {};

TEST_P(diskette_results, give_the_transcript_and_the_exit_status) {
    const auto& c = GetParam();
    // Bytes that a text-mode copy would change or stop at: a CR LF pair, a lone LF, 0x1A (end of
    // file to DOS text tools) and 0xFF, which never occurs in UTF-8.
    const std::string content = "HEADER\r\nline two\n\x1a binary\xff";
    const auto filing = sb.write("q1.pdp", content);
    // Any such file makes the medium not blank. The marker file that the fixture puts there does
    // not count, as the "copied" case shows: it has no setup files and succeeds.
    for (const auto& name : c.setup) sb.write("drive-a/" + name, "old");
    std::vector<std::string> args = {"upload", filing.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = kestrane(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.transcript);
    // The content is compared too, so a partial copy counts as not copied. For no_drive_b this
    // also shows that the filing did not go to drive A: instead.
    EXPECT_EQ(fs::exists(drive_a / "q1.pdp") && read_file(drive_a / "q1.pdp") == content, c.copied);
    // Standard error is a pipe: no progress display, only clear lines.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

// Status 2 is a transfer that stopped, as opposed to one that failed with 1. In not_blank nobody
// is there to change the diskette, so the run ends after one look at it. The fixture unsets the
// variable for drive B: and kestrane() sets only the one for A:, so method b finds no drive.
INSTANTIATE_TEST_SUITE_P(
    cli, diskette_results,
    ::testing::Values(
        diskette_case{"copied",
                      {},
                      {"--method", "a"},
                      0,
                      "    Using A:\nKESTRANE: Please insert a formatted, blank diskette into "
                      "drive A: (nobody to ask: taken as OK)\n    Copying\nSucceeded\n",
                      true},
        diskette_case{
            "not_blank",
            {"earlier.pdp"},
            {"--method", "a"},
            2,
            "    Using A:\nKESTRANE: Please insert a formatted, blank diskette into drive A: "
            "(nobody to ask: taken as OK)\n    Diskette is not blank !\nStopped\n",
            false},
        diskette_case{"no_drive_b",
                      {},
                      {"--method", "b"},
                      2,
                      "    Using B:\n    Drive not found !\nStopped\n",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

// Nobody is asked, so nothing on standard error looks like a question.
TEST_F(cli_test, the_unattended_prompt_is_a_transcript_line_answered_ok) {
    const auto filing = sb.write("q1.pdp", "x");
    const auto r = kestrane({"upload", filing.string(), "--method", "a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The prompt and the assumed answer form one line of standard output, so whoever reads the
    // transcript can tell that no person confirmed the diskette.
    EXPECT_NE(r.out.find("KESTRANE: Please insert a formatted, blank diskette into drive A: "
                         "(nobody to ask: taken as OK)\n"),
              std::string::npos)
        << r.out;
}

TEST_F(cli_test, a_method_the_library_does_not_know_fails_with_status_1) {
    // Every value past 3 names drive B: in the status line and fails.
    sb.write("config/kestrane.INI", "[Settings]\nComm_Method=7\n");
    const auto filing = sb.write("q1.pdp", "x");
    // Without --method the 7 from the settings is used. The option itself takes only tcp, dialup,
    // a and b, so a value like this has to come from the settings file.
    const auto r = kestrane({"upload", filing.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "    Using B:\nFailed\n");
}

TEST_F(cli_test, a_download_with_a_diskette_in_the_settings_fails_and_says_why) {
    sb.write("config/kestrane.INI", "[Settings]\nComm_Method=2\n");
    // Given as an option, a diskette method is a usage error for a download (see
    // download_onto_a_diskette). The stored 2, which is drive A:, passes the parser and fails
    // later, with status 1 and a message that points to the settings.
    const auto r = kestrane({"download", "report.txt", "-o", (sb.root() / "r.txt").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "    Using A:\nFailed\n");
    EXPECT_EQ(r.err, "kestrane: a download needs --method tcp or dialup; the settings name a "
                     "diskette\n");
    // The output file is not created, so a script cannot mistake an empty file for the report.
    EXPECT_FALSE(fs::exists(sb.root() / "r.txt"));
}

TEST_F(cli_test, json_prints_one_object_and_no_transcript) {
    const auto filing = sb.write("q1.pdp", "12345");
    auto r = kestrane({"upload", filing.string(), "--method", "a", "--json"});
    EXPECT_EQ(r.status, 0);
    // Uses the program's own JSON escaping, so the comparison holds whatever characters the
    // sandbox path contains.
    const std::string file = ",\"file\":" + kestrane::cli::json_string(filing.string());
    // `code` is not the exit status: a finished upload has code 1 and exits with 0. bytes_sent is
    // 5, the length of "12345". Members without a value are null rather than left out, and the
    // object ends with one newline.
    EXPECT_EQ(r.out, "{\"command\":\"upload\",\"result\":\"done\",\"code\":1,\"method\":\"a\","
                     "\"verdict\":null,\"bytes_sent\":5" +
                         file + ",\"receipt\":null,\"error\":null}\n");
    // The option may also stand before the command.
    r = kestrane({"--json", "upload", filing.string()});
    // This run names no method and uses the one the first run stored, drive A:. The first copy is
    // still on the medium, so the upload stops with status 2 and 0 bytes sent.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              "{\"command\":\"upload\",\"result\":\"stopped\",\"code\":2,\"method\":\"a\","
              "\"verdict\":null,\"bytes_sent\":0" +
                  file +
                  ",\"receipt\":null,\"error\":\"the medium in drive A: is not blank (insert a "
                  "blank one)\"}\n");
}

TEST_F(cli_test, a_reader_that_went_away_does_not_stop_the_transfer) {
    const auto filing = sb.write("q1.pdp", "filing");
    // This test does not go through kestrane(), which would add the variable itself; the spawned
    // program takes it from `environ`.
    sb.setenv("KESTRANE_DRIVE_A", drive_a.c_str());
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]); // every write to standard output now fails
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 becomes the write end of a pipe that has no reader. A write to it raises
    // SIGPIPE or, where that signal is ignored, fails with EPIPE.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> text = {program.string(), "upload", filing.string(), "--method", "a"};
    std::vector<char*> argv;
    // The pointers lead into the strings of `text`, which must stay unchanged until the program is
    // spawned. The list ends with a null pointer, as exec requires.
    for (auto& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WIFEXITED is false when a signal such as SIGPIPE ended the program, so both a killed run and
    // a nonzero status fail here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(drive_a / "q1.pdp"), "filing");
    // The run went on past the copy and saved its options: Comm_Method=2 is how `--method a` is
    // stored.
    EXPECT_NE(settings_text().find("Comm_Method=2\n"), std::string::npos);
}

TEST_F(cli_test, quiet_prints_nothing_for_a_run_that_went_well) {
    const auto filing = sb.write("q1.pdp", "x");
    // The same upload without --quiet prints the prompt and the transcript; here the status alone
    // tells that it went well.
    const auto r = kestrane({"upload", filing.string(), "--method", "a", "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(cli_test, options_persist_by_the_library_rules_and_the_password_never_does) {
    const auto filing = sb.write("q1.pdp", "x");
    const auto feedback = sb.root() / "feedback.txt";
    // Sets many options in one run. A diskette upload needs neither host nor password, yet the
    // host must be stored for later runs while the password, given by the environment, must not
    // be.
    auto r = kestrane({"upload", filing.string(), "--method", "a", "--host", "127.0.0.1:1",
                       "--agency", "AG-7", "--filer-id", "F-100", "--fax", "555-0100", "--email",
                       "f@example.org", "--amends", "SUPER-9", "--feedback", feedback.string()},
                      {"KESTRANE_FILER_PASSWORD=Hunter2-Secret"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string ini = settings_text();
    // Each text ends with a newline, so the value has to be complete: "Entity=AG-7\n" does not
    // match a line Entity=AG-77.
    for (const char* line :
         {"Comm_Method=2\n", "FilerID=F-100\n", "FilerFAX=555-0100\n", "FilerEmail=f@example.org\n",
          "Entity=AG-7\n", "TCPHost=127.0.0.1:1\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    // The amended filing and the feedback file belong to one run only.
    EXPECT_EQ(ini.find("SUPER-9"), std::string::npos);
    EXPECT_EQ(ini.find("feedback.txt"), std::string::npos);
    // The feedback file gets the two status lines alone, without the prompt and without the
    // closing "Succeeded" that standard output shows.
    EXPECT_EQ(read_file(feedback), "    Using A:\n    Copying\n");

    // A later run keeps what it is not told; a download sets its own fields.
    r = kestrane({"download", "reports/q1.txt", "-o", (sb.root() / "q1.txt").string(), "--method",
                  "tcp", "--host", "127.0.0.2:1", "--agency", "AG-DL", "--public"});
    ini = settings_text();
    for (const char* line :
         {"Comm_Method=0\n", "FilerID=F-100\n", "TCPHost=127.0.0.1:1\n", "Entity_dnld=AG-DL\n",
          "TCPHost_dnld=127.0.0.2:1\n", "FileReq=reports/q1.txt\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;

    // Over the line the password is taken and used, and still goes nowhere.
    r = kestrane({"upload", filing.string(), "--password-stdin", "--passphrase-stdin"}, {},
                 "Hunter2-Secret\nPhrase-Secret\n");
    // Taken, and then stopped: no agency trust file is installed.
    EXPECT_EQ(r.status, 2) << r.err;
    // The upload named neither method nor host: it took tcp from the download before it and the
    // host and filer from the first upload. The first input line was its password and the second
    // its passphrase; reaching the search for the trusted keys shows that both were accepted.
    EXPECT_NE(r.out.find("Trusted key file not found (looked in "), std::string::npos) << r.out;
    const auto shown = kestrane({"settings"});
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find("Settings file: " + (sb.config() / "kestrane.INI").string() + "\n"),
              std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("FilerID=F-100\n"), std::string::npos);
    // Both streams of the upload and of the settings listing are searched, so a secret echoed in
    // an error message is found as well.
    for (const auto& output : {r.out, r.err, shown.out, shown.err}) {
        EXPECT_EQ(output.find("Hunter2-Secret"), std::string::npos);
        EXPECT_EQ(output.find("Phrase-Secret"), std::string::npos);
    }
    // Searches the regular files of the whole sandbox, so it covers whatever the three transfers
    // left there: settings, feedback file, journal, keyrings and the medium.
    EXPECT_TRUE(nowhere_on_disk("Hunter2-Secret"));
    EXPECT_TRUE(nowhere_on_disk("Phrase-Secret"));
}

TEST_F(cli_test, settings_shows_every_key_and_never_a_password_field) {
    // Nothing has been saved in this sandbox, so the values below are the defaults.
    const auto r = kestrane({"settings", "--json"});
    EXPECT_EQ(r.status, 0);
    // rfind() with position 0 matches only at the very start, so the path of the settings file
    // must be the first member of the object.
    EXPECT_EQ(r.out.rfind("{\"settings_file\":\"" + (sb.config() / "kestrane.INI").string(), 0), 0u)
        << r.out;
    // Numbers appear as JSON strings, "19200" for example, so a reader must not expect JSON
    // numbers here.
    for (const char* key :
         {"\"Comm_Method\":\"1\"", "\"PGPuser\":\"UPZNMDC4\"", "\"COMbaud\":\"19200\"",
          "\"COMdial_dnld\":\"ATDT\"", "\"Compression\":\"auto\""})
        EXPECT_NE(r.out.find(key), std::string::npos) << key;
    // The word itself must be absent: not even a field name with an empty value may be shown.
    EXPECT_EQ(r.out.find("Password"), std::string::npos);
}

// A wrong word names itself; with --json even a usage error is one object.
TEST_F(cli_test, usage_errors_name_the_wrong_word) {
    // `out` is filled for the cases with --json, whose error goes to standard output as an object,
    // and `err` for the others. "--json=x" is among the others, because there the option itself is
    // what is wrong.
    const struct {
        // /etc/hostname is named where the file has to exist, so that the check of FILE passes and
        // the other word is the only error. q1.pdp is not made by this test: in those cases the
        // unknown option is reported ahead of the missing file.
        std::vector<std::string> args;
        // Numbers are tried just outside their range: 86401 seconds against a limit of 86400 (24
        // times 3600), 21 tries against 20, and COM port 0 against a lowest of 1.
        std::string out, err;
    } cases[] = {
        {{"--bogus"}, "", "kestrane: unknown option --bogus\n"},
        {{"uplod", "q1.pdp"},
         "",
         "kestrane: unknown command uplod (did you mean upload? the commands are upload, "
         "download, settings, history, receipt, trust)\n"},
        {{"--json", "uplod"},
         "{\"result\":\"usage\",\"error\":\"unknown command uplod (did you mean upload? the "
         "commands are upload, download, settings, history, receipt, trust)\"}\n",
         ""},
        {{"upload", "q1.pdp", "--hots", "h"},
         "",
         "kestrane: unknown option --hots (did you mean --host?)\n"},
        {{"download", "x", "-o", "y", "--agnecy", "A"},
         "",
         "kestrane: unknown option --agnecy (did you mean --agency?)\n"},
        {{"upload", "q1.pdp", "--bogus"}, "", "kestrane: unknown option --bogus\n"},
        {{"trust", "lst"},
         "",
         "kestrane: unknown command lst (did you mean list? trust commands: import, list, "
         "forget)\n"},
        {{"trust"}, "", "kestrane: trust needs a command (trust commands: import, list, forget)\n"},
        {{},
         "",
         "kestrane: a command is missing (the commands are upload, download, settings, "
         "history, receipt, trust)\n"},
        {{"history", "--limit", "-1"},
         "",
         "kestrane: --limit: -1 is not a whole number of transfers from 1 up\n"},
        {{"history", "--limit", "many"},
         "",
         "kestrane: --limit: many is not a whole number of transfers from 1 up\n"},
        {{"upload", "/etc/hostname", "--timeout", "86401"},
         "",
         "kestrane: --timeout: 86401 is not a whole number of seconds from 0 to 86400\n"},
        {{"--json", "upload"}, "{\"result\":\"usage\",\"error\":\"FILE is required\"}\n", ""},
        // Found after the parser, still one object for a script.
        {{"--json", "upload", "/etc/hostname", "--method", "tcp"},
         "{\"result\":\"usage\",\"error\":\"no service host set: give --host HOST[:PORT]\"}\n",
         ""},
        {{"download", "r", "-o", "x", "--method", "tcp", "--host", "127.0.0.1:1", "--filer-id", "F",
          "--password-stdin", "--json"},
         "{\"result\":\"usage\",\"error\":\"--password-stdin: standard input holds no password "
         "line; --public fetches a public file without one\"}\n",
         ""},
        // Every command names an option it does not take, and the nearest it does.
        {{"settings", "--jsno"}, "", "kestrane: unknown option --jsno (did you mean --json?)\n"},
        {{"history", "--limt", "2"},
         "",
         "kestrane: unknown option --limt (did you mean --limit?)\n"},
        {{"receipt", "R", "--verfy", "f"},
         "",
         "kestrane: unknown option --verfy (did you mean --verify?)\n"},
        {{"trust", "import", "f", "--bogus"}, "", "kestrane: unknown option --bogus\n"},
        {{"trust", "list", "--bogus"}, "", "kestrane: unknown option --bogus\n"},
        {{"trust", "forget", "AG", "--qiet"},
         "",
         "kestrane: unknown option --qiet (did you mean --quiet?)\n"},
        {{"download", "r", "-o", "x", "--pubilc"},
         "",
         "kestrane: unknown option --pubilc (did you mean --public?)\n"},
        // A word past the arguments a command takes, and an option without its value.
        {{"upload", "/etc/hostname", "extra"},
         "",
         "kestrane: unexpected argument extra (upload takes one FILE)\n"},
        {{"download", "r", "x", "-o", "y"},
         "",
         "kestrane: unexpected argument x (download takes one REMOTE)\n"},
        {{"settings", "extra"},
         "",
         "kestrane: unexpected argument extra (settings takes no argument)\n"},
        {{"trust", "list", "extra"},
         "",
         "kestrane: unexpected argument extra (trust list takes no argument)\n"},
        {{"trust", "import", "a", "b"},
         "",
         "kestrane: unexpected argument b (trust import takes one FILE)\n"},
        {{"upload", "/etc/hostname", "--host"}, "", "kestrane: --host needs a value\n"},
        {{"download", "r", "-o"}, "", "kestrane: -o needs a value\n"},
        {{"upload", "/etc/hostname", "--md5=bogus"},
         "",
         "kestrane: --md5 takes no value (give --md5 alone)\n"},
        {{"--json=x", "settings"}, "", "kestrane: --json takes no value (give --json alone)\n"},
        // A choice names the choices and the one meant; numbers say their range.
        {{"upload", "/etc/hostname", "--method", "tpc"},
         "",
         "kestrane: --method: tpc is not one of tcp, dialup, a, b (did you mean tcp?)\n"},
        {{"upload", "/etc/hostname", "--method", "TCP"},
         "",
         "kestrane: --method: TCP is not one of tcp, dialup, a, b (did you mean tcp?)\n"},
        {{"download", "r", "-o", "x", "--method", "a"},
         "",
         "kestrane: --method: a is not one of tcp, dialup\n"},
        {{"history", "--state", "acepted"},
         "",
         "kestrane: --state: acepted is not one of accepted, refused, failed, cancelled, unknown "
         "(did you mean accepted?)\n"},
        {{"upload", "/etc/hostname", "--retry", "21"},
         "",
         "kestrane: --retry: 21 is not a whole number of tries from 0 to 20\n"},
        {{"download", "r", "-o", "x", "--com", "0"},
         "",
         "kestrane: --com: 0 is not a whole number of the port COM<N> from 1 to 255\n"},
        {{"upload", "/etc/hostname", "--baud", "fast"},
         "",
         "kestrane: --baud: fast is not a whole number of bits per second from 1 up\n"},
        {{"download", "r", "-o", "x", "--connect-timeout", "-5"},
         "",
         "kestrane: --connect-timeout: -5 is not a whole number of seconds from 0 to 86400\n"},
        // Files named by their path, and the receipt's two ways said in words.
        {{"upload", "/nonexistent/q.pdp"},
         "",
         "kestrane: FILE: /nonexistent/q.pdp: no such file\n"},
        {{"upload", "/etc"}, "", "kestrane: FILE: /etc is a folder, not a file\n"},
        {{"trust", "import", "/nonexistent.asc"},
         "",
         "kestrane: FILE: /nonexistent.asc: no such file\n"},
        {{"receipt"},
         "",
         "kestrane: receipt takes a RECEIPT id to print or --verify FILE to check, one of the "
         "two\n"},
        {{"receipt", "R", "--verify", "/etc/hostname"},
         "",
         "kestrane: receipt takes a RECEIPT id to print or --verify FILE to check, one of the "
         "two\n"},
        {{"receipt", "--verify", "/nonexistent.asc"},
         "",
         "kestrane: --verify: /nonexistent.asc: no such file\n"},
    };
    for (const auto& c : cases) {
        const auto r = kestrane(c.args);
        EXPECT_EQ(r.status, 64) << c.err;
        // Standard output must match as a whole, standard error only as far as the expected text
        // reaches, so further lines may follow the message.
        EXPECT_EQ(r.out, c.out) << c.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.err;
        // A usage error stores nothing: not even a settings file is made.
        EXPECT_FALSE(fs::exists(sb.config() / "kestrane.INI")) << c.err;
    }
}

TEST_F(cli_test, both_programs_tell_their_version) {
    // KESTRANE_SERVICE is the path of the second program. run_process is called directly, because
    // kestrane() would put the command line's own path in front.
    for (const std::string& path : {program.string(), std::string(KESTRANE_SERVICE)}) {
        const auto r = kestrane::test::run_process({path, "--version"});
        EXPECT_EQ(r.status, 0) << path;
        // The number is spelled out here, so it has to be changed together with the version of the
        // two programs.
        EXPECT_NE(r.out.find("0.1.0"), std::string::npos) << path << r.out;
    }
}

// The failure's line comes even when nothing else is printed.
TEST_F(cli_test, a_failure_ends_with_its_line_under_quiet) {
    const auto filing = sb.write("q1.pdp", "x");
    // Shows too that -q is accepted before the command. Drive B: has no folder in the fixture, so
    // the upload stops, and the one line left names the variable to set.
    const auto r = kestrane({"-q", "upload", filing.string(), "--method", "b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kestrane: KESTRANE_DRIVE_B is not set\n");
}

TEST_F(cli_test, line_options_are_stored_like_the_others) {
    const auto filing = sb.write("q1.pdp", "x");
    // The options for a dialled line are accepted and stored although this upload goes to a
    // diskette and dials nothing.
    const auto r =
        kestrane({"upload", filing.string(), "--method", "a", "--phone", "5551234", "--com", "3",
                  "--baud", "9600", "--connect-timeout", "9", "--timeout", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ini = settings_text();
    // The phone number is stored behind its dial command: 5551234 becomes ATDT5551234. A timeout
    // of 0 is a value like any other and is written as 0, not dropped.
    for (const char* line : {"COMdial=ATDT5551234\n", "COMport=3\n", "COMbaud=9600\n",
                             "ConnectTimeout=9\n", "IdleTimeout=0\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;
    // A download's number is its own.
    kestrane({"download", "x", "-o", (sb.root() / "x").string(), "--method", "dialup", "--public",
              "--phone", "5550000", "--connect-timeout", "1"},
             {"KESTRANE_COM3=/nonexistent"});
    // The device named for COM3 does not exist, so the download's status is left unchecked and
    // only its stored number counts. The upload's number must still be there beside it.
    EXPECT_NE(settings_text().find("COMdial_dnld=ATDT5550000\n"), std::string::npos);
    EXPECT_NE(settings_text().find("COMdial=ATDT5551234\n"), std::string::npos);
}

// A FIFO is never read (a writer may never come): the upload fails at once.
TEST_F(cli_test, a_fifo_named_as_the_filing_is_refused_without_waiting) {
    const auto fifo = sb.root() / "q1.pdp";
    // Mode 0600 lets the owner read it, so the refusal is due to the kind of file and not to its
    // permissions.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Password and passphrase come from the environment, so the run does not end earlier because
    // one of them is missing.
    const auto r = kestrane({"upload", fifo.string(), "--method", "tcp", "--host", "127.0.0.1:1"},
                            {"KESTRANE_FILER_PASSWORD=pw", "KESTRANE_PASSPHRASE=pp"});
    // Status 1, not 64: a missing file or a folder is refused as a usage error, while a FIFO
    // passes that check and fails when the filing is to be opened.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("kestrane: Cannot open " + fifo.string() + ": not a regular file\n"),
              std::string::npos)
        << r.err;
}

// Both programs that hold the filer's password turn core dumps off at once,
// hard limit included: seen from outside while each waits (the command line
// for the password on standard input, MVload, when it is built, in its event
// loop).
TEST_F(cli_test, the_programs_that_hold_secrets_write_no_core_files) {
    const auto filing = sb.write("q4.pdp", "x\n");
    // With --password-stdin the command line blocks on a pipe that stays open and gets no data,
    // which keeps it alive long enough to be inspected.
    const std::vector<std::vector<std::string>> programs = {
        {program.string(), "upload", filing.string(), "--method", "tcp", "--host", "127.0.0.1:1",
         "--password-stdin"},
#ifdef KESTRANE_MVLOAD
        {KESTRANE_MVLOAD},
#endif
    };
    for (const auto& argv : programs) {
        SCOPED_TRACE(argv[0]);
        int input[2];
        ASSERT_EQ(::pipe(input), 0);
        // Started by hand, because the program must be looked at while it still runs and its input
        // is held open by the parent.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child closes its own copy of the write end. Should exec fail, it leaves by _exit, so
        // that the test program's exit handlers and buffered output do not run a second time.
        if (pid == 0) {
            ::dup2(input[0], 0);
            ::close(input[1]);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(input[0]);
        // Empty until a line has been read, so a file that cannot be opened is not taken for a
        // limit of 0.
        std::string limit;
        // The parent may look before the child has started the program or lowered its limit, so it
        // polls every 10 ms. A limit that never becomes 0 ends the loop after 30 seconds.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (limit != "0" && std::chrono::steady_clock::now() < give_up) {
            // Opened anew each round, so that the current limits are read and not the text of an
            // earlier round.
            std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
            std::string line;
            while (std::getline(limits, line))
                if (line.rfind("Max core file size", 0) == 0) {
                    // The first 26 characters hold the limit's name and its padding. The name has
                    // spaces of its own, so reading words from the start of the line would give
                    // the wrong fields; from here the soft limit comes first and the hard one
                    // second.
                    std::istringstream fields(line.substr(26));
                    std::string soft;
                    fields >> soft >> limit; // the hard limit, which no child can raise
                }
            if (limit != "0") std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::close(input[1]);
        ::waitpid(pid, nullptr, 0);
        // Checked only after the child is killed and waited for, so a failure leaves no process
        // behind. A text such as "unlimited" here means that the hard limit was not lowered in
        // time.
        EXPECT_EQ(limit, "0");
    }
}

} // namespace
