// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The command line's diskette filing with a password and a pass phrase given
// every way it takes them, on the paths that succeed and those that stop:
// afterwards neither secret is in any file of the sandbox or in any output.
#include "../cli/cli_fixture.h"
#include "secret_scan.h"

namespace kestrane::test {
namespace {

// Blanks, a comma and quotes, so that a secret sanitised on its way into a
// comma-separated field would still be found.
const std::string password = "Hunter 2,\"filer\"";
const std::string passphrase = "phrase\tof the key \"K9\"";

struct secret_case {
    const char* name;
    std::vector<std::string> args; // after "upload FILING"
    std::vector<std::string> env;
    std::string input;
    std::vector<std::string> on_medium; // files in drive A: before the run
    int status;
};

void PrintTo(const secret_case& c, std::ostream* os) {
    *os << c.name;
}

class secrets_stay_secret : public cli_test, public ::testing::WithParamInterface<secret_case> {};

TEST_P(secrets_stay_secret, in_no_file_and_no_output) {
    const auto& c = GetParam();
    const auto filing = sb.write("q1.pdp", "HEADER\r\nline two\n");
    const auto feedback = sb.root() / "feedback.txt";
    for (const auto& name : c.on_medium) sb.write("drive-a/" + name, "old");
    std::vector<std::string> args = {"upload", filing.string(), "--feedback", feedback.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());

    const auto run = kestrane(args, c.env, c.input);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::exists(feedback)) << "the feedback file was not written";
    const auto shown = kestrane({"settings"});
    const auto shown_json = kestrane({"settings", "--json"});
    EXPECT_TRUE(no_secret_anywhere(sb.root(), {password, passphrase},
                                   {{"stdout", run.out},
                                    {"stderr", run.err},
                                    {"settings stdout", shown.out + shown_json.out},
                                    {"settings stderr", shown.err + shown_json.err}}));
}

// The check itself must find what it is there to find.
TEST(secret_scan, finds_a_secret_as_given_and_as_a_field_carries_it) {
    sandbox sb;
    EXPECT_TRUE(no_secret_anywhere(sb.root(), {password}, {{"stdout", "Succeeded"}}));
    EXPECT_FALSE(no_secret_anywhere(sb.root(), {password}, {{"stderr", "x" + password}}));
    sb.write("tmp/deep/feedback.txt", "    Hunter 2,'filer'\n");
    const auto found = no_secret_anywhere(sb.root(), {passphrase, password});
    EXPECT_FALSE(found);
    EXPECT_NE(std::string(found.message()).find("feedback.txt"), std::string::npos);
}

const std::string phrase_env = "KESTRANE_PASSPHRASE=" + passphrase;
const std::string password_env = "KESTRANE_FILER_PASSWORD=" + password;

INSTANTIATE_TEST_SUITE_P(
    robust, secrets_stay_secret,
    ::testing::Values(
        secret_case{"password_on_stdin",
                    {"--method", "a", "--password-stdin"},
                    {phrase_env},
                    password + "\n",
                    {},
                    0},
        secret_case{"both_on_stdin",
                    {"--method", "a", "--password-stdin", "--passphrase-stdin"},
                    {},
                    password + "\n" + passphrase + "\n",
                    {},
                    0},
        secret_case{"both_in_the_environment_as_json",
                    {"--method", "a", "--json"},
                    {password_env, phrase_env},
                    "",
                    {},
                    0},
        secret_case{"quiet", {"--method", "a", "--quiet"}, {password_env, phrase_env}, "", {}, 0},
        secret_case{"medium_not_blank",
                    {"--method", "a", "--password-stdin"},
                    {phrase_env},
                    password + "\n",
                    {"earlier.pdp"},
                    2},
        secret_case{"no_drive", {"--method", "b"}, {password_env, phrase_env}, "", {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrane::test
