// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The command line against the real kestrane-service over loopback TCP: the
// password and pass phrase reach no file, log or output on either side, and
// the service's inbox never holds a partial filing, whether the client or the
// service is killed with SIGKILL part-way through an upload.
#include "../cli/cli_fixture.h"
#include "../service/service_peer.h"
#include "crash_harness.h"
#include "secret_scan.h"

#include <thread>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string password = "Hunter 2,\"filer\"";
const std::string passphrase = "phrase\tof the key \"K9\"";

class service_robust : public cli_test {
  protected:
    service_robust() {
        std::string output;
        EXPECT_EQ(run_service({"init", svc.string(), "--agency", "SEC"}, {}, &output), 0) << output;
        EXPECT_EQ(run_service({"add-filer", svc.string(), "ACME", "--iterations", "10000"},
                              password + "\n", &output),
                  0)
            << output;
    }

    std::vector<std::string> upload_args(const fs::path& filing, int port) const {
        return {"upload",   filing.string(), "--method",
                "tcp",      "--host",        "127.0.0.1:" + std::to_string(port),
                "--agency", "SEC",           "--filer-id",
                "ACME",     "--again"};
    }
    // The environment of a run: the service's authority, the local pass phrase
    // and, unless it comes on standard input, the password.
    std::vector<std::string> env(bool with_password = true) const {
        std::vector<std::string> e{"KESTRANE_TRUSTED_KEYS=" + (svc / "trusted-keys.asc").string(),
                                   "KESTRANE_PASSPHRASE=" + passphrase};
        if (with_password) e.push_back("KESTRANE_FILER_PASSWORD=" + password);
        return e;
    }
    // Every filing in the inbox, as read now.
    std::vector<std::string> inbox_filings() const {
        std::vector<std::string> found;
        if (!fs::exists(svc / "inbox")) return found;
        for (const auto& entry : fs::directory_iterator(svc / "inbox"))
            if (entry.path().extension() == ".pdp") found.push_back(read_file(entry.path()));
        return found;
    }

    const fs::path svc = sb.root() / "svc";
};

TEST_F(service_robust, password_and_pass_phrase_are_in_no_file_log_or_output) {
    const auto filing = sb.write("q1.pdp", "HEADER\r\nline two\n");
    const auto feedback = sb.root() / "feedback.txt";
    process_result upload, download;
    {
        service_process service({"serve", svc.string(), "--listen", "127.0.0.1:0"});
        auto args = upload_args(filing, service.port());
        args.insert(args.end(), {"--feedback", feedback.string(), "--password-stdin"});
        upload = kestrane(args, env(false), password + "\n");
        EXPECT_EQ(upload.status, 0) << upload.out << upload.err;

        // The filer's own file: the download carries the password too.
        sb.write("svc/outbox/ACME/report.txt", "your report\n");
        download = kestrane({"download", "report.txt", "-o", (sb.root() / "got.txt").string(),
                             "--method", "tcp", "--host",
                             "127.0.0.1:" + std::to_string(service.port()), "--agency", "SEC"},
                            env());
        EXPECT_EQ(download.status, 0) << download.out << download.err;
        EXPECT_EQ(read_file(sb.root() / "got.txt"), "your report\n");
        EXPECT_TRUE(wait_for_text(svc / "service.log", "sent outbox/ACME/report.txt"));
    }
    EXPECT_TRUE(fs::exists(feedback));
    EXPECT_TRUE(no_secret_anywhere(sb.root(), {password, passphrase},
                                   {{"upload stdout", upload.out},
                                    {"upload stderr", upload.err},
                                    {"download stdout", download.out},
                                    {"download stderr", download.err}}));
}

// A filing of 2 MB, so that a kill can fall anywhere from the encryption to
// the service's verdict.
std::string large_filing() {
    std::string text;
    for (int i = 0; text.size() < 2 * 1024 * 1024; ++i)
        text += "line " + std::to_string(i) + " of a filing long enough to take a while\r\n";
    return text;
}

TEST_F(service_robust, a_client_killed_part_way_leaves_no_partial_filing) {
    const std::string text = large_filing();
    const auto filing = sb.write("big.pdp", text);
    service_process service({"serve", svc.string(), "--listen", "127.0.0.1:0"});
    // Each run sends the same filing again, as a filer would after a lost answer.
    const auto argv = [&] {
        auto a = upload_args(filing, service.port());
        a.insert(a.begin(), program.string());
        return a;
    };
    // The first run makes the local key pair; the second is one whole upload.
    ASSERT_EQ(run_process(argv(), env()).status, 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run_process(argv(), env()).status, 0);
    const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    const std::size_t before = inbox_filings().size();

    constexpr int kills = 12;
    int killed = 0;
    for (int i = 0; i < kills; ++i) {
        // From the start to a little past the usual end of a run.
        const auto delay = whole_run * i * 6 / (5 * kills);
        const auto r = run_killed_after(argv(), delay, env());
        killed += r.status == killed_status;
    }
    const auto filings = inbox_filings();
    for (const auto& f : filings) EXPECT_EQ(f.size(), text.size()) << "a partial filing";
    EXPECT_GE(filings.size(), before);
    EXPECT_GT(killed, 0);
    std::printf("%d of %d clients killed, %zu filings stored whole\n", killed, kills,
                filings.size() - before);

    // The journal of the killed runs reads whole: a row for every run, each
    // ended or left as failed or unknown.
    const auto history = run_process({program.string(), "history", "--json"}, env());
    ASSERT_EQ(history.status, 0) << history.err;
    std::size_t rows = 0;
    for (std::size_t at = history.out.find("\"state\":\""); at != std::string::npos;
         at = history.out.find("\"state\":\"", at + 1)) {
        const std::string state =
            history.out.substr(at + 9, history.out.find('"', at + 9) - at - 9);
        EXPECT_TRUE(state == "accepted" || state == "failed" || state == "unknown") << state;
        ++rows;
    }
    EXPECT_GE(rows, 2u + static_cast<std::size_t>(kills - killed));
    EXPECT_LE(rows, 2u + static_cast<std::size_t>(kills));
}

TEST_F(service_robust, a_service_killed_part_way_leaves_no_partial_filing) {
    const std::string text = large_filing();
    const auto filing = sb.write("big.pdp", text);
    std::chrono::microseconds whole_run{};
    {
        service_process service({"serve", svc.string(), "--listen", "127.0.0.1:0"});
        ASSERT_EQ(kestrane(upload_args(filing, service.port()), env()).status, 0);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(kestrane(upload_args(filing, service.port()), env()).status, 0);
        whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    }
    constexpr int kills = 12;
    int accepted = 0;
    for (int i = 1; i <= kills; ++i) {
        // A filing of its own each time: the service takes a filing it holds
        // already as a repeat and stores nothing new.
        sb.write("big.pdp", "run " + std::to_string(i) + "\r\n" + text);
        const std::size_t before = inbox_filings().size();
        service_process service({"serve", svc.string(), "--listen", "127.0.0.1:0"});
        ASSERT_GT(service.port(), 0);
        process_result client;
        // A client whose line the kill cuts while its request still waits in
        // the socket's queue sees no error until its idle limit: a short one
        // keeps each run well inside the test's bounds.
        std::thread upload([&] {
            auto args = upload_args(filing, service.port());
            args.insert(args.end(), {"--timeout", "10"});
            client = kestrane(args, env());
        });
        std::this_thread::sleep_for(whole_run * i * 6 / (5 * kills));
        service.kill_now();
        upload.join();
        const auto filings = inbox_filings();
        for (const auto& f : filings)
            EXPECT_TRUE(f == text ||
                        (f.rfind("run ", 0) == 0 && f.substr(f.find("\r\n") + 2) == text))
                << "a partial filing";
        // What the service accepted, it had stored.
        if (client.status == 0) {
            EXPECT_EQ(filings.size(), before + 1) << client.out;
        }
        accepted += client.status == 0;
    }
    std::printf("%d of %d uploads accepted before the service was killed\n", accepted, kills);
}

} // namespace
} // namespace kestrane::test
