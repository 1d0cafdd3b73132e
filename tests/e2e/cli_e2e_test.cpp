// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The kestrane program, run from a copy in the sandbox (so its keyrings stay
// there), against kestrane-service as a separate process on loopback: the
// exit statuses and the --json summary of real conversations.
#include "cli_fixture.h"
#include "live_service.h"
#include "loopback_server.h"
#include "pgp_reframe.h"
#include "refusing_port.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace kestrane::test;
namespace fs = std::filesystem;

// Runs the command-line program as a child process against a live service and checks its exit
// status, its output and the files left on both sides. The fixture starts the service before each
// test body, and its helpers add the connection options and keys. Tests then work on that service
// through its outbox, inbox and log, stop it, or put a silent listener in its place. Exit status 0
// means done, 1 refused or held back, 2 a conversation that could not be completed, and 130
// Ctrl-C.
class cli_e2e_test : public cli_test {
  protected:
    // The shared options go after the caller's arguments, so the command itself must come first in
    // args.
    process_result run(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.end(), {"--method", "tcp", "--host", host, "--agency", e2e_agency});
        process_result r = kestrane(args,
                                    {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string(),
                                     "KESTRANE_PASSPHRASE=local pass phrase"},
                                    input);
        // Checked here so that refused and stopped runs, too, must leave no scratch file behind.
        EXPECT_EQ(scratch_files_in(sb.tmp()), std::vector<std::string>{});
        return r;
    }
    // The password goes in as a line on standard input, which keeps it out of the argument list.
    process_result upload(const fs::path& filing, const std::string& password) {
        return run(
            {"--json", "upload", filing.string(), "--filer-id", e2e_filer, "--password-stdin"},
            password + "\n");
    }

    // Must stay declared before host: members are initialized in this order, and host's
    // initializer calls serve_tcp() on this one.
    live_service service{sb.root() / "svc"};
    // Stays valid as text after service.stop(), so a test can aim at the dead port or bring a
    // listener back on the same one.
    std::string host = service.serve_tcp();
};

TEST_F(cli_e2e_test, an_accepted_upload_exits_0_with_the_verdict_in_the_summary) {
    const auto filing = sb.write("q4.pdp", "line one\nline two\n");
    const auto r = upload(filing, e2e_password);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string prefix = "{\"command\":\"upload\",\"result\":\"done\",\"code\":1,"
                               "\"method\":\"tcp\",\"verdict\":\"ACCEPTED ";
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. It is fatal because the substr below counts from the prefix's end and would throw on a
    // shorter output.
    ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    const std::string receipt =
        r.out.substr(prefix.size(), r.out.find('"', prefix.size()) - prefix.size());
    // The filing was written with bare LF line ends and is stored with CR LF.
    EXPECT_EQ(service.stored_filing("ACCEPTED " + receipt), "line one\r\nline two\r\n");
    EXPECT_NE(r.out.find(",\"receipt\":\"" + receipt + "\",\"error\":null}"), std::string::npos)
        << r.out;
    EXPECT_TRUE(nowhere_on_disk(e2e_password));
}

TEST_F(cli_e2e_test, a_refused_upload_exits_1_and_a_stopped_service_2) {
    const auto filing = sb.write("q4.pdp", "x\n");
    auto r = upload(filing, "wrong password");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"upload\",\"result\":\"failed\",\"code\":0,\"method\":"
                          "\"tcp\",\"verdict\":\"REFUSED: unknown filer or wrong password\"",
                          0),
              0u)
        << r.out;

    const refusing_port nobody; // no service at the host
    host = nobody.host();
    r = upload(filing, e2e_password);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"upload\",\"result\":\"stopped\",\"code\":2,", 0), 0u)
        << r.out;
    EXPECT_NE(r.err.find(": connection refused (is the service running?"), std::string::npos)
        << r.err;
    EXPECT_TRUE(files_under(service.inbox()).empty());
}

TEST_F(cli_e2e_test, a_download_exits_0_and_a_refused_one_1_leaving_the_file_alone) {
    // Binary mode, a CR LF and no final line end: a conversion of line ends on the way would
    // change the bytes compared below.
    std::ofstream(service.outbox() / "report.txt", std::ios::binary) << "report\r\nbody";
    const fs::path local = sb.root() / "report.txt";
    auto r = run({"--json", "download", "report.txt", "-o", local.string(), "--public"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"download\",\"result\":\"done\",\"code\":1,\"method\":"
                          "\"tcp\",\"verdict\":\"OK\"",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(read_file(local), "report\r\nbody");
    // The local key pair was made in the data folder, never beside the program.
    EXPECT_TRUE(fs::exists(sb.root() / "data/kestrane/secring.pgp"));
    EXPECT_FALSE(fs::exists(program.parent_path() / "secring.pgp"));

    // A name that climbs out of the outbox is answered as a missing file. The run aims at the same
    // local path, so the first download's content shows whether a refusal touches an existing
    // file.
    r = run({"download", "../service.ini", "-o", local.string(), "--public"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Server response : REFUSED: no such file"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(local), "report\r\nbody");
    EXPECT_FALSE(fs::exists(local.string() + ".~"));
}

// The journal from the command line: the history lists the upload with its
// signed receipt, a filing already accepted is not sent again without
// --again, and a re-send gets the first receipt from the service.
TEST_F(cli_e2e_test, history_lists_the_upload_and_a_second_upload_needs_again) {
    const auto filing = sb.write("q4.pdp", "line one\n");
    ASSERT_EQ(upload(filing, e2e_password).status, 0);

    // Bypasses run(), which would add connection options: the history and receipt commands get no
    // host and no passphrase here and must do without them.
    const auto journal = [&](std::vector<std::string> args) {
        return kestrane(std::move(args),
                        {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string()});
    };
    auto h = journal({"history", "--json", "--state", "accepted", "--agency", e2e_agency});
    ASSERT_EQ(h.status, 0) << h.err;
    const auto field = [&h](const std::string& key) {
        const std::string marker = "\"" + key + "\":\"";
        const auto start = h.out.find(marker);
        if (start == std::string::npos) return std::string("<none>");
        const auto from = start + marker.size();
        return h.out.substr(from, h.out.find('"', from) - from);
    };
    const std::string receipt_id = field("receipt_id");
    EXPECT_EQ(h.out.rfind("{\"transfers\":[{\"id\":1,", 0), 0u) << h.out;
    EXPECT_EQ(field("direction"), "upload");
    EXPECT_EQ(field("file"), filing.string());
    // JSON writes a line end as a backslash and an n, so the literal needs a doubled backslash to
    // match it.
    EXPECT_NE(h.out.find("\"receipt\":\"-----BEGIN PGP SIGNED MESSAGE-----\\nHash: SHA256"),
              std::string::npos)
        << h.out;
    EXPECT_EQ(journal({"history", "--json", "--state", "refused"}).out, "{\"transfers\":[]}\n");

    auto r = journal({"receipt", receipt_id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Receipt: " + receipt_id + "\n"), std::string::npos) << r.out;
    // The printed receipt is saved as it came and verified from the file, which fails if the
    // output lost or added anything the signature covers.
    const auto saved = sb.write("receipt.asc", r.out);
    r = journal({"receipt", "--verify", saved.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Receipt signed by KESTRANE-SERVICE "), std::string::npos) << r.out;
    EXPECT_EQ(journal({"receipt", "no-such-receipt"}).status, 1);

    // The input holds the password line and nothing more, so the question gets no yes and the run
    // ends with 1.
    r = upload(filing, e2e_password);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" as " + receipt_id + ". Send it again?"), std::string::npos) << r.err;
    EXPECT_EQ(files_under(service.inbox()).size(), 2u); // the filing and its details, once

    r = run({"--json", "upload", filing.string(), "--filer-id", e2e_filer, "--password-stdin",
             "--again", "--require-receipt"},
            e2e_password + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"verdict\":\"ACCEPTED " + receipt_id + "\""), std::string::npos)
        << r.out;
    // Still two files: the service recognized the filing and answered with the first receipt
    // instead of storing it again.
    EXPECT_EQ(files_under(service.inbox()).size(), 2u);
    // The log is written by another process, so its text is waited for instead of read once.
    EXPECT_TRUE(wait_for_text(service.dir() / "service.log", "duplicate of " + receipt_id));
}

// Runs of one user at once, the first ones on fresh keyrings: each makes or
// changes the rings only in its turn, so every upload is delivered and the
// key pair left behind is whole (a download needs both of its halves).
TEST_F(cli_e2e_test, parallel_runs_of_one_user_take_turns_at_the_keyrings) {
    constexpr int runs = 12;
    // Sized before the threads start and not resized while they run, so each thread can write its
    // own element without a lock.
    std::vector<process_result> results(runs);
    // Filings of their own: the journal would hold back a second copy.
    std::vector<fs::path> filings;
    for (int i = 0; i < runs; ++i)
        filings.push_back(sb.write("q" + std::to_string(i) + ".pdp", std::to_string(i) + "\n"));
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads are starting. The
    // rest is captured by reference and outlives the joins below.
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            const fs::path& filing = filings[i];
            // Not through run(): its check of the shared temporary folder could trip over the
            // scratch file of a neighbour still at work.
            results[i] =
                kestrane({"upload", filing.string(), "--filer-id", e2e_filer, "--password-stdin",
                          "--method", "tcp", "--host", host, "--agency", e2e_agency},
                         {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string(),
                          "KESTRANE_PASSPHRASE=local pass phrase"},
                         e2e_password + "\n");
        });
    // The results may be read only after every thread has been joined.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;

    std::ofstream(service.outbox() / "report.txt", std::ios::binary) << "report\n";
    const auto r =
        run({"download", "report.txt", "-o", (sb.root() / "report.txt").string(), "--public"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(sb.root() / "report.txt"), "report\n");
}

// A first run that names a host files over TCP/IP; a refused connection is
// tried again with growing waits and ends with the one error line.
TEST_F(cli_e2e_test, a_refused_connection_is_retried_then_named) {
    const auto filing = sb.write("q4.pdp", "x\n");
    const refusing_port nobody;
    host = nobody.host();
    const auto r = kestrane({"upload", filing.string(), "--host", host, "--agency", e2e_agency,
                             "--filer-id", e2e_filer, "--password-stdin", "--retry", "2"},
                            {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string(),
                             "KESTRANE_PASSPHRASE=local pass phrase"},
                            e2e_password + "\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.out.find("    Using TCP/IP\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Try 2 of 3 in 2 s\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Try 3 of 3 in 4 s\n"), std::string::npos) << r.out;
    std::size_t tries = 0;
    for (std::size_t at = 0; (at = r.out.find("    Connecting to ", at)) != std::string::npos; ++at)
        ++tries;
    EXPECT_EQ(tries, 3u) << r.out;
    const std::string last = "kestrane: cannot connect to " + host +
                             ": connection refused (is the service running? is the host right?)\n";
    EXPECT_TRUE(r.err.ends_with(last)) << r.err;
}

// The library forgets the filer's password when a try ends: every try of
// --retry is given it again. The first try finds nothing listening; the
// service starts once the command line has said it will try again.
TEST_F(cli_e2e_test, each_try_of_a_retried_download_carries_the_password) {
    fs::create_directories(service.outbox() / e2e_filer);
    std::ofstream(service.outbox() / e2e_filer / "notice.txt", std::ios::binary)
        << "for the filer\n";
    service.stop(); // a folder has one service at a time
    refusing_port nobody;
    host = nobody.host();
    const fs::path local = sb.root() / "notice.txt";
    running_program client({program.string(), "download", "notice.txt", "-o", local.string(),
                            "--filer-id", e2e_filer, "--password-stdin", "--retry", "4", "--method",
                            "tcp", "--host", host, "--agency", e2e_agency},
                           {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string(),
                            "KESTRANE_PASSPHRASE=local pass phrase",
                            "KESTRANE_DRIVE_A=" + drive_a.string()},
                           e2e_password + "\n");
    ASSERT_TRUE(client.wait_for("Try 2 of 5", std::chrono::seconds(60)))
        << "the first try did not end in a retry:\n"
        << client.output();
    nobody.release();
    service.serve_tcp(host);
    const auto r = client.finish();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(local), "for the filer\n");
    EXPECT_EQ(scratch_files_in(sb.tmp()), std::vector<std::string>{});
}

// Zero bytes and a missing final line end show that the output is not handled as text, and a
// single status line on standard output would break the comparison.
TEST_F(cli_e2e_test, a_download_to_standard_output_is_the_file_alone) {
    const std::string body = std::string("report\r\n") + std::string(3000, '\0') + "end";
    std::ofstream(service.outbox() / "report.txt", std::ios::binary) << body;
    const auto r = run({"download", "report.txt", "-o", "-", "--public"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, body);
    EXPECT_TRUE(files_under(sb.tmp()).empty()) << "the staging folder went";
}

// Ctrl-C while the service says nothing: the library cancels, the settings
// (with the option given) are written back, no scratch file stays, exit 130.
TEST_F(cli_e2e_test, ctrl_c_cancels_the_transfer_and_exits_130) {
    // Accepts (through the backlog) and never speaks.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string quiet_host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const auto filing = sb.write("q4.pdp", "x\n");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    exec_vectors vectors(
        {program.string(), "upload", filing.string(), "--method", "tcp", "--host", quiet_host,
         "--agency", e2e_agency, "--filer-id", e2e_filer, "--timeout", "77"},
        {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string(),
         "KESTRANE_PASSPHRASE=local pass phrase", "KESTRANE_FILER_PASSWORD=" + e2e_password});
    pid_t pid = 0;
    ASSERT_EQ(
        ::posix_spawn(&pid, vectors.argv()[0], &actions, nullptr, vectors.argv(), vectors.envp()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string transcript;
    char buffer[4096];
    for (int waits = 0;
         transcript.find("Identifying KESTRANE service") == std::string::npos && waits < 200;
         ++waits) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        transcript.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGINT);
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        transcript.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(silent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << transcript;
    EXPECT_NE(transcript.find("    Cancelled by the user\n"), std::string::npos) << transcript;
    // The user asked: the run ends "Cancelled", not "Stopped".
    EXPECT_EQ(transcript.substr(transcript.rfind('\n', transcript.size() - 2) + 1), "Cancelled\n")
        << transcript;
    EXPECT_NE(settings_text().find("IdleTimeout=77\n"), std::string::npos) << settings_text();
    EXPECT_EQ(scratch_files_in(sb.tmp()), std::vector<std::string>{});
}

} // namespace

namespace {

// Connects to 127.0.0.1:`port`; -1 when it cannot.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A relay's side of one connection: it passes the opening of the service at
// 127.0.0.1:`service_port`, keeps the request from it and answers `answer`.
std::function<void(int)> keeping_the_request(int service_port, std::string answer) {
    return [service_port, answer = std::move(answer)](int client) {
        const int service_fd = connect_to(service_port);
        if (service_fd < 0) return;
        send_all(client, read_until(service_fd, "-----END PGP PUBLIC KEY BLOCK-----\r\n"));
        read_until(client, "\x1a\n");
        ::close(service_fd);
        send_all(client, answer);
    };
}

// A relay passes the real service's opening, keeps the request from it and
// forges the verdict: the service signs receipts, so the filing is not
// confirmed, with its own words, exit status and journal state.
TEST_F(cli_e2e_test, a_forged_verdict_is_not_confirmed_and_exits_3) {
    const int service_port = std::stoi(host.substr(host.rfind(':') + 1));
    loopback_server relay(
        keeping_the_request(service_port, "ACCEPTED 20261218T000000Z-deadbeef-0\r\n"));
    host = "127.0.0.1:" + std::to_string(relay.port());
    const auto r = upload(sb.write("q4.pdp", "x\n"), e2e_password);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"upload\",\"result\":\"not confirmed\",", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("the filing is not confirmed (no signed receipt)"), std::string::npos)
        << r.err;
    EXPECT_TRUE(files_under(service.inbox()).empty());
    const auto history = kestrane({"history", "--json", "--limit", "1"}, {});
    EXPECT_NE(history.out.find("\"state\":\"unknown\""), std::string::npos) << history.out;
    // Nothing of RNP's own diagnostics reaches the terminal.
    EXPECT_EQ(r.err.find("./src/"), std::string::npos) << r.err;
}

// A verdict with terminal escapes, from a relay that keeps the request: the
// transcript, the error line and the history show them escaped, and no
// control character reaches the terminal.
TEST_F(cli_e2e_test, control_characters_from_the_line_reach_the_terminal_escaped) {
    const int service_port = std::stoi(host.substr(host.rfind(':') + 1));
    loopback_server relay(keeping_the_request(service_port, "REFUSED: \x1b]0;owned\x07 bad \x9b"
                                                            "2J\tline\r\n"));
    host = "127.0.0.1:" + std::to_string(relay.port());
    const std::string shown = "REFUSED: \\x1b]0;owned\\x07 bad \\x9b2J\tline";
    const auto raw = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return (u < 0x20 && u != '\t' && u != '\n') || u == 0x7f || (u >= 0x80 && u <= 0x9f);
        });
    };
    const auto r = run(
        {"upload", sb.write("q4.pdp", "x\n").string(), "--filer-id", e2e_filer, "--password-stdin"},
        e2e_password + "\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("    Server response : " + shown + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "kestrane: the service refused the upload: " + shown + "\n");
    EXPECT_FALSE(raw(r.out));
    const auto history = kestrane({"history", "--json", "--limit", "1"}, {});
    EXPECT_NE(history.out.find("\"verdict\":\"REFUSED: \\\\x1b]0;owned\\\\x07"), std::string::npos)
        << history.out;
    EXPECT_EQ(history.out.find("\\u001b"), std::string::npos) << history.out;
    EXPECT_FALSE(raw(kestrane({"history"}, {}).out));
}

// RNP's own diagnostics, "[function() ./src/...:line] text", as Debian's RNP
// prints them through the C library's stderr in the failure paths below
// whatever log handle its contexts were given. Each path is run twice: with
// RNP_LOG_CONSOLE=1, which lets RNP's lines through, to show that the path
// does make them, and as a user runs it, where none may appear and the
// program's own words still do.
TEST_F(cli_e2e_test, rnp_diagnostics_never_reach_standard_error) {
    const std::regex rnp_line(R"((^|\n)\[[A-Za-z0-9_:~]+\(\) [^ \]]+:[0-9]+\] )");
    const auto filing = sb.write("q4.pdp", "line one\n");
    const auto accepted = upload(filing, e2e_password);
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    const std::string marker = "\"verdict\":\"ACCEPTED ";
    const auto from = accepted.out.find(marker) + marker.size();
    const std::string receipt_id = accepted.out.substr(from, accepted.out.find('"', from) - from);
    const std::string trust = "KESTRANE_TRUSTED_KEYS=" + service.trust_file().string();
    std::string receipt = kestrane({"receipt", receipt_id}, {trust}).out;
    // A digit of the signature changed: a bad packet inside it.
    const auto signature = receipt.find("-----BEGIN PGP SIGNATURE-----");
    ASSERT_NE(signature, std::string::npos) << receipt;
    const auto digit = receipt.find('\n', receipt.find("\n\n", signature) + 2) - 8;
    receipt[digit] = receipt[digit] == 'A' ? 'B' : 'A';
    const auto damaged_receipt = sb.write("damaged-receipt.asc", receipt);
    const auto garbage_ring =
        sb.write("garbage.gpg", std::string("\x99\x01\x0d\x04") + std::string(40, '\x01'));

    std::ofstream(service.outbox() / "report.txt", std::ios::binary) << "report\r\n";
    std::string damaged_ring;

    // A request whose session key packet names an algorithm nobody knows.
    live_service second(sb.root() / "svc2");
    auto bad_request = [&](const std::vector<std::string>& env) {
        running_program serving(
            {KESTRANE_SERVICE, "serve", second.dir().string(), "--listen", "127.0.0.1:0"}, env);
        if (!serving.wait_for("listening on 127.0.0.1:", std::chrono::seconds(20)))
            return serving.kill();
        serving.wait_for("\n", std::chrono::seconds(5));
        const std::string& said = serving.output();
        const int port = std::stoi(said.substr(said.find("127.0.0.1:") + 10));
        const int fd = connect_to(port);
        read_until(fd, "-----END PGP PUBLIC KEY BLOCK-----\r\n");
        send_all(fd, "-----BEGIN PGP MESSAGE-----\r\n\r\nwQwD7u7u7u7u7u7dAQLSBQFhYmNk\r\n"
                     "-----END PGP MESSAGE-----\r\n\x1a\n");
        process_result r;
        r.out = read_until(fd, "\r\n");
        ::close(fd);
        r.err = serving.kill().out;
        r.status = 0;
        return r;
    };
    struct failure_path {
        const char* name;
        std::function<process_result(const std::vector<std::string>& env)> run;
        const char* own_words; // what the program says of it itself
    };
    const failure_path paths[] = {
        {"a wrong local pass phrase",
         [&](const std::vector<std::string>& env) {
             std::vector<std::string> all = env;
             all.insert(all.end(), {trust, "KESTRANE_PASSPHRASE=not the pass phrase"});
             return kestrane({"download", "report.txt", "-o", (sb.root() / "report.txt").string(),
                              "--public", "--method", "tcp", "--host", host, "--agency",
                              e2e_agency},
                             all);
         },
         "pass phrase"},
        {"a damaged receipt",
         [&](const std::vector<std::string>& env) {
             std::vector<std::string> all = env;
             all.push_back(trust);
             return kestrane({"receipt", "--verify", damaged_receipt.string()}, all);
         },
         "receipt"},
        {"kestrane-keylist on a damaged keyring",
         [&](const std::vector<std::string>& env) {
             return run_process(
                 {KESTRANE_KEYLIST, "+nomanual", "-kvv", "ANYONE", garbage_ring.string()}, env);
         },
         "kestrane-keylist: cannot read keyring"},
        {"a bad packet in a request to the service", bad_request,
         "REFUSED: the request cannot be decrypted"},
        // Last: it spoils the filer's public ring for good.
        {"a damaged signature on the filer's public ring",
         [&](const std::vector<std::string>& env) {
             const fs::path ring = sb.root() / "data/kestrane/pubring.pgp";
             std::string bytes = read_file(ring);
             if (bytes.size() > 60 && damaged_ring.empty()) {
                 bytes[40] = static_cast<char>(bytes[40] ^ 0xFF);
                 bytes[60] = static_cast<char>(bytes[60] ^ 0xFF);
                 damaged_ring = bytes;
                 std::ofstream(ring, std::ios::binary | std::ios::trunc) << bytes;
             }
             std::vector<std::string> all = env;
             all.insert(all.end(), {trust, "KESTRANE_PASSPHRASE=local pass phrase"});
             return kestrane({"upload", filing.string(), "--again", "--method", "tcp", "--host",
                              host, "--agency", e2e_agency, "--filer-id", e2e_filer,
                              "--password-stdin"},
                             all, e2e_password + "\n");
         },
         "Uploading"},
    };
    for (const failure_path& path : paths) {
        SCOPED_TRACE(path.name);
        const process_result shown = path.run({"RNP_LOG_CONSOLE=1"});
        EXPECT_TRUE(std::regex_search(shown.err, rnp_line)) << shown.out << shown.err;
        const process_result r = path.run({});
        EXPECT_FALSE(std::regex_search(r.err, rnp_line)) << r.err;
        EXPECT_NE((r.out + r.err).find(path.own_words), std::string::npos) << r.out << r.err;
    }
}

// A service that hides the recipient of its download ("gpg -R" does so), as
// a relay makes of the real service's answer: the key id in the session key
// packet becomes 0. The filer's own key opens it all the same.
TEST_F(cli_e2e_test, a_download_to_a_hidden_recipient_is_installed) {
    std::ofstream(service.outbox() / "report.txt", std::ios::binary) << "hidden report\r\n";
    const int service_port = std::stoi(host.substr(host.rfind(':') + 1));
    loopback_server relay([service_port](int client) {
        const int service_fd = connect_to(service_port);
        if (service_fd < 0) return;
        send_all(client, read_until(service_fd, "-----END PGP PUBLIC KEY BLOCK-----\r\n"));
        send_all(service_fd, read_until(client, "\x1a\n"));
        const std::string answer = read_until_closed(service_fd);
        ::close(service_fd);
        // Over TCP/IP the binary message follows the download receipt.
        const std::string receipt_end = "-----END PGP SIGNATURE-----\r\n";
        const auto message = answer.find(receipt_end);
        if (message == std::string::npos) {
            send_all(client, answer);
            return;
        }
        const auto at = message + receipt_end.size();
        std::vector<pgp_packet> packets = split_packets(answer.substr(at));
        for (pgp_packet& p : packets)
            if (p.tag == 1) p.body.replace(1, 8, std::string(8, '\0'));
        send_all(client, answer.substr(0, at) + frame_packets(packets, framing::old_four_octet, 0));
    });
    host = "127.0.0.1:" + std::to_string(relay.port());
    const fs::path local = sb.root() / "report.txt";
    const auto r = run({"--json", "download", "report.txt", "-o", local.string(), "--public"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(local), "hidden report\r\n");
}

} // namespace
