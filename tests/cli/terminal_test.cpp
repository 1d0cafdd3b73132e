// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The command line with a person at a real pseudo-terminal: the diskette
// prompt is asked and answered there, and secrets are typed without echo.
#include "cli_fixture.h"
#include "terminal_session.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using kestrane::test::cli_test;
using kestrane::test::read_file;
using kestrane::test::run_on_terminal;

// Runs the built program on a pseudo-terminal and judges it by its exit status and by the text on
// the screen. The fixture puts the program's path before the arguments and points drive A: at a
// folder, so a copy to the diskette can be looked up as a file. One parameterised test goes
// through the answers to the diskette prompt; the others check that typed secrets stay off the
// screen and the disk, and that the environment can stand in for typing.
class on_a_terminal : public cli_test {
  protected:
    kestrane::test::terminal_result at_terminal(const std::vector<std::string>& args,
                                                const std::vector<kestrane::test::reply>& replies,
                                                std::vector<std::string> env = {}) {
        std::vector<std::string> argv = {program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Added to the by-value copy of env, so the caller's own settings are kept and passed
        // along with it.
        env.push_back("KESTRANE_DRIVE_A=" + drive_a.string());
        return run_on_terminal(argv, env, replies);
    }
};

struct prompt_case {
    const char* name;
    const char* typed;
    int status;
    const char* outcome;
    bool copied;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const prompt_case& c, std::ostream* os) {
    *os << c.name;
}

class diskette_prompt : public on_a_terminal, public ::testing::WithParamInterface<prompt_case> {};

TEST_P(diskette_prompt, is_answered_on_the_terminal) {
    const auto filing = sb.write("q1.pdp", "filing");
    // The cue ends with the space after the bracket, so the answer is typed once the whole prompt
    // is out.
    const auto r = at_terminal({"upload", filing.string(), "--method", "a"},
                               {{"drive A: [OK/cancel] ", GetParam().typed}});
    EXPECT_EQ(r.status, GetParam().status) << r.screen;
    EXPECT_NE(r.screen.find("KESTRANE: Please insert a formatted, blank diskette into drive A:"),
              std::string::npos)
        << r.screen;
    EXPECT_NE(r.screen.find(GetParam().outcome), std::string::npos) << r.screen;
    // The exit status alone would not show it: a cancelled upload must also leave nothing on the
    // drive.
    EXPECT_EQ(fs::exists(drive_a / "q1.pdp"), GetParam().copied);
}

// An empty line counts as OK, while end of input counts as a cancel. The byte \x04 is Ctrl+D,
// which a terminal in line mode turns into end of input when the line is still empty.
INSTANTIATE_TEST_SUITE_P(cli, diskette_prompt,
                         ::testing::Values(prompt_case{"enter_is_ok", "\n", 0, "Succeeded", true},
                                           prompt_case{"ok", "ok\n", 0, "Succeeded", true},
                                           prompt_case{"cancel", "cancel\n", 2, "Cancelled", false},
                                           prompt_case{"no", "n\n", 2, "Cancelled", false},
                                           prompt_case{"end_of_input", "\x04", 2, "Cancelled",
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(on_a_terminal, secrets_are_asked_without_echo_and_never_stored) {
    const auto filing = sb.write("q1.pdp", "filing");
    // Asked for or named with the -stdin options, a secret typed at a terminal is not echoed.
    // A download for the filer asks for the password the same way.
    const std::vector<std::string> upload = {"upload", filing.string()};
    const std::vector<std::string> download = {
        "download", "notice.txt", "-o", (sb.root() / "notice.txt").string(), "--filer-id", "F-100"};
    // Two commands, each with and without its -stdin options, must behave alike. The runs share
    // one sandbox, so the disk check after the loop covers what the four of them left behind.
    for (const auto& [command, options] :
         {std::pair{upload, std::vector<std::string>{}},
          std::pair{upload, std::vector<std::string>{"--password-stdin", "--passphrase-stdin"}},
          std::pair{download, std::vector<std::string>{}},
          std::pair{download, std::vector<std::string>{"--password-stdin"}}}) {
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--method", "tcp", "--host", "127.0.0.1:1"});
        args.insert(args.end(), options.begin(), options.end());
        SCOPED_TRACE(args[0] + (options.empty() ? "" : " " + options[0]));
        // Replies are typed in this order, so the pass phrase goes out only if its prompt comes
        // after the one for the password.
        const auto r = at_terminal(args, {{"Filer password: ", "Typed-Password\n"},
                                          {"Pass phrase of the local key: ", "Typed-Phrase\n"}});
        // Both taken (the first run makes the key pair with the phrase), then
        // stopped: no agency trust file is installed.
        EXPECT_EQ(r.status, 2) << r.screen;
        EXPECT_NE(r.screen.find("Trusted key file not found (looked in "), std::string::npos)
            << r.screen;
        EXPECT_NE(r.screen.find("Using TCP/IP"), std::string::npos) << r.screen;
        // The screen holds the terminal's echo as well as the program's output, so a secret
        // missing from it was neither echoed nor printed.
        EXPECT_EQ(r.screen.find("Typed-Password"), std::string::npos) << r.screen;
        EXPECT_EQ(r.screen.find("Typed-Phrase"), std::string::npos) << r.screen;
    }
    EXPECT_TRUE(nowhere_on_disk("Typed-Password"));
    EXPECT_TRUE(nowhere_on_disk("Typed-Phrase"));
}

TEST_F(on_a_terminal, the_environment_spares_the_prompts) {
    const auto filing = sb.write("q1.pdp", "filing");
    // No replies are given: a prompt would wait until the run is killed, and the status would be
    // -1 instead of 2.
    const auto r =
        at_terminal({"upload", filing.string(), "--method", "tcp", "--host", "127.0.0.1:1"}, {},
                    {"KESTRANE_FILER_PASSWORD=pw", "KESTRANE_PASSPHRASE=pp"});
    EXPECT_EQ(r.status, 2) << r.screen; // no trust file: stopped after the opening steps
    // Matches the tail of "Filer password: ", the prompt that the test above answers.
    EXPECT_EQ(r.screen.find("password:"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Pass phrase"), std::string::npos) << r.screen;
}

} // namespace
