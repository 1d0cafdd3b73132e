// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The command line against a real reference service: `kestrane` from a copy
// in the sandbox, `kestrane-service` serving a folder of the sandbox on a free
// loopback port. What a filer's script sees: exit statuses, the transcript,
// --json, and what is left on the disk afterwards.
#include "cli_fixture.h"
#include "service_peer.h"
#include "terminal_session.h"
#include "wait.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestrane::test::cli_test;
using kestrane::test::process_result;
using kestrane::test::read_file;
using kestrane::test::run_service;
using kestrane::test::service_process;

// The secrets are unusual strings on purpose: the tests search the disk for them, and a common
// word could turn up by chance.
const std::string filer_password = "Filer-Pw-4711";
const std::string passphrase = "Local-Phrase-0815";
// The line ends are CR LF, so a comparison with the stored copy also shows that no line end was
// changed on the way. The filer id is the one that SetUp registers.
const std::string filing = "<SUBMISSION>\r\n<TYPE>10-Q\r\n<FILER-ID>F100\r\n</SUBMISSION>\r\n";

// Gives each test a service of its own with agency AG-7 and filer F100, a client that trusts it
// and a filing ready to send. upload() and download() fill in the connection options, so a test
// names only what is special to it.
class against_the_service : public cli_test {
  protected:
    // The order counts: init makes the service folder and its trust file, the filer is added
    // before serving starts, and the port is known only once the service runs. A failed ASSERT
    // here keeps the test body from running.
    void SetUp() override {
        std::string output;
        ASSERT_EQ(run_service({"init", service_dir.string(), "--agency", "AG-7"}, {}, &output), 0)
            << output;
        // Few rounds of the password hash: the tests are about the client.
        ASSERT_EQ(run_service({"add-filer", service_dir.string(), "F100", "--iterations", "10000"},
                              filer_password + "\n", &output),
                  0)
            << output;
        install_trust(service_dir);
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The host string below is built from the port actually taken.
        service = std::make_unique<service_process>(
            std::vector<std::string>{"serve", service_dir.string(), "--listen", "127.0.0.1:0"});
        host = "127.0.0.1:" + std::to_string(service->port());
        // Tests that need another filing write new content to this same path, so filing_path stays
        // good for them.
        filing_path = sb.write("q4.pdp", filing);
    }

    // The agency's trust file, installed as a filer does it.
    void install_trust(const fs::path& from) {
        // Goes through the real trust import command, so each test here also depends on that
        // command working.
        const auto r = kestrane({"trust", "import", (from / "trusted-keys.asc").string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    fs::path user_trust_file() const { return sb.config() / "kestrane/trusted-keys.asc"; }

    // An upload over TCP/IP with the password on standard input.
    process_result upload(const std::string& password, std::vector<std::string> extra = {}) {
        // The password goes in as one line on standard input, never as an argument. The extra
        // options come last, after the standard ones.
        std::vector<std::string> args = {"upload",          filing_path.string(),
                                         "--method",        "tcp",
                                         "--host",          host,
                                         "--agency",        "AG-7",
                                         "--filer-id",      "F100",
                                         "--password-stdin"};
        args.insert(args.end(), extra.begin(), extra.end());
        return kestrane(args, {"KESTRANE_PASSPHRASE=" + passphrase}, password + "\n");
    }

    // A download over TCP/IP: with `extra` naming --public or the filer, and
    // `input` for what --password-stdin reads.
    process_result download(const std::string& remote, const fs::path& local,
                            std::vector<std::string> extra = {"--public"},
                            const std::string& input = {}, std::vector<std::string> env = {}) {
        // Unlike upload(), this names no filer: the caller says --public or gives an id in extra.
        // With neither, the id stored by an earlier run is used.
        std::vector<std::string> args = {"download", remote,   "-o", local.string(), "--method",
                                         "tcp",      "--host", host, "--agency",     "AG-7"};
        args.insert(args.end(), extra.begin(), extra.end());
        // The passphrase is added to whatever the caller passes, so a row with its own environment
        // need not repeat it.
        env.push_back("KESTRANE_PASSPHRASE=" + passphrase);
        return kestrane(args, env, input);
    }

    // Counts only the .pdp files, so other files in the inbox do not disturb the tests. The order
    // of the result is not defined, which is why tests look at stored[0] only when there is
    // exactly one.
    std::vector<fs::path> inbox_filings() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(service_dir / "inbox"))
            if (entry.path().extension() == ".pdp") found.push_back(entry.path());
        return found;
    }

    // sb belongs to the base class and is ready before this member is set.
    const fs::path service_dir = sb.root() / "svc";
    // A pointer, because the service can start only after SetUp has prepared its folder. It is
    // destroyed before the base class with its sandbox, so the service object does not outlive the
    // folder it serves.
    std::unique_ptr<service_process> service;
    std::string host;
    fs::path filing_path;
};

// The length is checked first: without that, a text shorter than the tail would make the unsigned
// subtraction wrap round to a huge position.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(against_the_service, an_accepted_upload_exits_0_and_the_service_holds_the_filing) {
    const auto r = upload(filer_password);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("    Server response : ACCEPTED "), std::string::npos) << r.out;
    // The newline in front makes sure that Succeeded is a whole line and not the end of a longer
    // one.
    EXPECT_TRUE(ends_with(r.out, "\nSucceeded\n")) << r.out;
    const auto stored = inbox_filings();
    // ASSERT and not EXPECT, because the next line reads stored[0], which an empty list does not
    // have.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(read_file(stored[0]), filing);
    // Standard error is a pipe: no progress line, and nothing else to say.
    EXPECT_EQ(r.err, "");
}

TEST_F(against_the_service, a_refused_upload_exits_1_with_the_reason_in_the_transcript) {
    const auto r = upload("not-the-password");
    // A refusal is an answer from the service, so the run failed with 1. Status 2 is kept for runs
    // that were stopped.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Server response : REFUSED"), std::string::npos) << r.out;
    EXPECT_TRUE(ends_with(r.out, "\nFailed\n")) << r.out;
    EXPECT_TRUE(inbox_filings().empty());
}

TEST_F(against_the_service, a_key_from_another_authority_fails_with_1_before_sending) {
    // The trust file of another agency's authority: the service's key is not
    // proven, and the filing never leaves.
    const fs::path other = sb.root() / "other-svc";
    std::string output;
    // The second authority uses the same agency name AG-7, so the key is the only thing that can
    // give the mismatch away.
    ASSERT_EQ(run_service({"init", other.string(), "--agency", "AG-7"}, {}, &output), 0) << output;
    // Takes the place of the trust file that SetUp installed; the running service still shows the
    // key of the first authority.
    install_trust(other);
    const auto r = upload(filer_password);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Verifying public key"), std::string::npos) << r.out;
    // With the check for "Verifying public key" above, this fixes the place where the run ends:
    // after the key was looked at and before any of the filing went out.
    EXPECT_EQ(r.out.find("Uploading"), std::string::npos) << r.out;
    EXPECT_TRUE(ends_with(r.out, "\nFailed\n")) << r.out;
    EXPECT_TRUE(inbox_filings().empty());
}

// A loopback listener on a free port, which never accepts: a connection
// waits in its backlog, and the service it stands for says nothing.
struct loopback_listener {
    loopback_listener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd, 4) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port = ntohs(address.sin_port);
    }
    ~loopback_listener() { ::close(fd); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port); }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

// Every stop the user did not ask for ends "Stopped", never "Cancelled", with
// exit status 2 and one line on standard error that gives the reason.
TEST_F(against_the_service, a_stop_nobody_asked_for_ends_stopped_with_its_reason) {
    const std::string closed_port = [] {
        const loopback_listener gone;
        return gone.host(); // nothing listens there once it is closed
    }();
    const loopback_listener silent;
    const loopback_listener closing;
    std::thread closer([&] {
        // Takes the one connection made to it and closes it without a word.
        const int peer = ::accept(closing.fd, nullptr, nullptr);
        if (peer >= 0) ::close(peer);
    });
    const struct {
        const char* name;
        std::string host;
        std::vector<std::string> extra;
        std::string reason;
    } cases[] = {
        {"connection refused", closed_port, {}, ": connection refused (is the service running?"},
        {"host not found",
         "nohost.invalid",
         {},
         "cannot connect to nohost.invalid:667: host not found"},
        {"the service says nothing", silent.host(), {"--timeout", "1"}, "said nothing for 1 s"},
        {"the service closes at once", closing.host(), {}, "closed the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host = c.host;
        const auto r = upload(filer_password, c.extra);
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_TRUE(ends_with(r.out, "\nStopped\n")) << r.out;
        EXPECT_EQ(r.out.find("Cancelled"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ERROR 0"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    ::shutdown(closing.fd, SHUT_RDWR); // wakes the accept should no connection have come
    closer.join();
    EXPECT_TRUE(inbox_filings().empty());
}

TEST_F(against_the_service, no_trust_file_stops_the_upload_with_2_and_names_the_places) {
    if (fs::exists("/etc/kestrane/trusted-keys.asc"))
        GTEST_SKIP() << "this machine has a trust file for every account";
    const fs::path beside = program.parent_path() / "trusted-keys.asc";
    fs::copy_file(user_trust_file(), beside);
    fs::remove(user_trust_file());
    // Beside an installed program the file is not looked for.
    const auto r = upload(filer_password);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("Trusted key file not found (looked in " + user_trust_file().string() +
                         ", /etc/kestrane/trusted-keys.asc)"),
              std::string::npos)
        << r.out;
    // Nobody cancelled: the run stopped, and says why on one line. The file is
    // looked for before a key pair is made that nothing could use.
    EXPECT_TRUE(ends_with(r.out, "\nStopped\n")) << r.out;
    EXPECT_EQ(r.out.find("Generating local keyring pair"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("kestrane: no trusted key file (looked in ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(inbox_filings().empty());
}

TEST_F(against_the_service, trust_import_shows_each_key_and_refuses_what_is_no_trust_file) {
    auto r = kestrane({"trust", "import", (service_dir / "trusted-keys.asc").string()},
                      {"KESTRANE_TRUSTED_KEYS=/srv/other.asc"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The fingerprint is two halves of five groups with a wider gap between them: 10 groups of 4
    // hex digits, 40 in all. The path goes into the pattern as it is, so its dots match any
    // character.
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("Installed " + user_trust_file().string() +
                          " with 1 trusted key:\n  [^\n]+\n"
                          "    fingerprint( [0-9A-F]{4}){5} ( [0-9A-F]{4}){5}\n")))
        << r.out;
    // While KESTRANE_TRUSTED_KEYS is set, the installed file is not the one in use.
    EXPECT_NE(r.err.find("KESTRANE_TRUSTED_KEYS names /srv/other.asc"), std::string::npos) << r.err;

    // Kept to show below that a refused import leaves the installed file byte for byte as it was.
    const std::string before = read_file(user_trust_file());
    const auto bad = sb.write("bad.asc", "not a key\n");
    r = kestrane({"trust", "import", bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kestrane: trust import: " + bad.string() + ": no ASCII-armoured public key block\n");
    EXPECT_EQ(read_file(user_trust_file()), before);
    // A file that is not there is a mistake in the command line and gives 64; a file that is there
    // but holds no key gives 1, as above.
    EXPECT_EQ(kestrane({"trust", "import", (sb.root() / "absent").string()}).status, 64);
    EXPECT_EQ(kestrane({"trust"}).status, 64);
}

TEST_F(against_the_service, a_portable_tree_uses_the_trust_file_beside_its_programs) {
    fs::copy_file(user_trust_file(), program.parent_path() / "trusted-keys.asc");
    // With the user's file gone, the upload can succeed only through the copy beside the program.
    fs::remove(user_trust_file());
    // The file is empty: its presence beside the program is what makes the tree a portable one.
    // Without it the same layout is ignored, as the test before last shows.
    sb.write("bin/kestrane-portable", "");
    const auto r = upload(filer_password);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(inbox_filings().size(), 1u);
    // The keyrings of a portable tree lie beside its programs too.
    EXPECT_TRUE(fs::exists(program.parent_path() / "pubring.pgp"));
    // A portable tree must leave nothing in the user's data folder, so the folder must not even be
    // created.
    EXPECT_FALSE(fs::exists(sb.root() / "data/kestrane"));
}

TEST_F(against_the_service, json_carries_the_verdict_and_the_receipt) {
    const auto r = upload(filer_password, {"--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto stored = inbox_filings();
    ASSERT_EQ(stored.size(), 1u);
    // The service names the stored file after the receipt, so the stem of the file gives the text
    // the verdict must carry.
    const std::string receipt = stored[0].stem().string();
    // Stops right after "bytes_sent": so that the number begins at head.size(), where the check
    // below reads it.
    const std::string head = "{\"command\":\"upload\",\"result\":\"done\",\"code\":1,"
                             "\"method\":\"tcp\",\"verdict\":\"ACCEPTED " +
                             receipt + "\",\"bytes_sent\":";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    // One line, one object: no transcript around it, and the filing's bytes
    // were counted as they went.
    EXPECT_TRUE(ends_with(r.out, "}\n")) << r.out;
    // The first newline is also the last character, so the output is one single line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    // stol reads the digits and stops at the comma. The filing has 14 + 12 + 16 + 15 = 57 bytes,
    // and with the CR LF pairs sent unchanged the count must be the same.
    EXPECT_EQ(std::stol(r.out.substr(head.size())), static_cast<long>(filing.size()));

    sb.write("q4.pdp", filing + "<AMENDED/>\r\n"); // another filing, which the journal has not seen
    const auto refused = upload("wrong", {"--json"});
    EXPECT_EQ(refused.status, 1);
    // A refused upload has code 0 and exit status 1, where a finished one has code 1 and exits 0.
    // A script must not take one number for the other.
    EXPECT_EQ(refused.out.rfind("{\"command\":\"upload\",\"result\":\"failed\",\"code\":0,"
                                "\"method\":\"tcp\",\"verdict\":\"REFUSED",
                                0),
              0u)
        << refused.out;
}

TEST_F(against_the_service, a_download_fetches_the_file_and_keeps_the_old_copy) {
    const std::string report = "report line 1\nreport line 2\n";
    fs::create_directories(service_dir / "outbox");
    // svc is service_dir seen from the sandbox root, so this puts the report straight into the
    // outbox of the running service.
    sb.write("svc/outbox/report.txt", report);
    const fs::path local = sb.root() / "report.txt";
    sb.write("report.txt", "earlier version\n");

    const auto r = download("report.txt", local, {"--public", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(local), report);
    // The earlier copy is renamed with .~ at the end and not overwritten, so a filer can still get
    // back to it.
    EXPECT_EQ(read_file(local.string() + ".~"), "earlier version\n");
    EXPECT_EQ(r.out.rfind("{\"command\":\"download\",\"result\":\"done\",\"code\":1,"
                          "\"method\":\"tcp\",\"verdict\":\"OK\"",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\"bytes_received\":"), std::string::npos) << r.out;

    // A name the outbox does not hold: refused, and the local file stays as it is.
    const auto missing = download("no-such-report.txt", local);
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_TRUE(ends_with(missing.out, "\nFailed\n")) << missing.out;
    // A refused download must touch the local file only after the new one has come, so the report
    // from the first run is still there.
    EXPECT_EQ(read_file(local), report);
}

TEST_F(against_the_service, a_filer_file_is_installed_only_with_that_filer_s_password) {
    std::string output;
    // F200 is a real filer with a right password, so the first row below is refused for whose file
    // it is and not for a bad login.
    ASSERT_EQ(run_service({"add-filer", service_dir.string(), "F200", "--iterations", "10000"},
                          "F200-password\n", &output),
              0)
        << output;
    // sb.write returns the path of the new file, which goes straight into the command. --filer
    // makes the notice visible to F100 alone.
    ASSERT_EQ(run_service({"publish", service_dir.string(),
                           sb.write("to-publish/notice.txt", "for F100 only\n").string(), "--filer",
                           "F100"},
                          {}, &output),
              0)
        << output;
    const fs::path local = sb.root() / "notice.txt";
    const auto password_env = "KESTRANE_FILER_PASSWORD=" + filer_password;
    // The two rows without F100's login get "no such file", so the answer does not tell them that
    // the notice exists. In the --public row the right password is in the environment and must not
    // be used.
    const struct {
        const char* what;
        std::vector<std::string> extra;
        std::string input;
        std::vector<std::string> env;
        int status;
        const char* verdict;
    } cases[] = {
        {"another filer's credentials",
         {"--filer-id", "F200", "--password-stdin"},
         "F200-password\n",
         {},
         1,
         "REFUSED: no such file"},
        {"a wrong password",
         {"--filer-id", "F100", "--password-stdin"},
         "F100-guess\n",
         {},
         1,
         "REFUSED: unknown filer or wrong password"},
        {"no password", {"--public"}, "", {password_env}, 1, "REFUSED: no such file"},
        {"the filer's password on standard input",
         {"--filer-id", "F100", "--password-stdin"},
         filer_password + "\n",
         {},
         0,
         "OK"},
        // The filer id is kept from the last run, as for uploads.
        {"the filer's password in the environment", {}, "", {password_env}, 0, "OK"},
    };
    // The rows share one sandbox and their order counts: the last one gives no filer id and relies
    // on F100, stored by the row before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the old copy back before each row, so each one starts from the same local file.
        sb.write("notice.txt", "the filer's own copy\n");
        const auto r = download("notice.txt", local, c.extra, c.input, c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("Server response : ") + c.verdict), std::string::npos)
            << r.out;
        if (c.status == 0) {
            EXPECT_EQ(read_file(local), "for F100 only\n");
            EXPECT_EQ(read_file(local.string() + ".~"), "the filer's own copy\n");
            // The backup of this row has to go, or it would still lie there for a later row that
            // expects none.
            fs::remove(local.string() + ".~");
        } else {
            EXPECT_EQ(read_file(local), "the filer's own copy\n");
            // No backup either: a refused download must not have begun to replace the file.
            EXPECT_FALSE(fs::exists(local.string() + ".~"));
        }
    }
    EXPECT_NE(settings_text().find("FilerID=F100\n"), std::string::npos) << settings_text();
    EXPECT_TRUE(nowhere_on_disk(filer_password));
    EXPECT_TRUE(nowhere_on_disk("F200-password"));
}

TEST_F(against_the_service, options_persist_and_the_password_reaches_no_file) {
    ASSERT_EQ(upload(filer_password, {"--fax", "555-0100", "--email", "f@example.org"}).status, 0);
    const std::string ini = settings_text();
    // A vector of strings and not of literals, because the TCPHost line is put together from the
    // port of this run.
    for (const std::string& line : std::vector<std::string>{
             "Comm_Method=0\n", "FilerID=F100\n", "FilerFAX=555-0100\n",
             "FilerEmail=f@example.org\n", "Entity=AG-7\n", "TCPHost=" + host + "\n"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << ini;

    // The next run (of another filing) needs none of them, only the password.
    sb.write("q4.pdp", filing + "<AMENDED/>\r\n");
    // Method, host, agency and filer id all come from the settings that the first upload stored.
    // If one were missing, this run would not reach the service.
    const auto again = kestrane({"upload", filing_path.string(), "--password-stdin"},
                                {"KESTRANE_PASSPHRASE=" + passphrase}, filer_password + "\n");
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    // Two filings in the inbox show that the second run delivered its own and did not just report
    // success.
    EXPECT_EQ(inbox_filings().size(), 2u);
    // Neither the client's files, nor the service's inbox and log, hold a secret.
    EXPECT_TRUE(nowhere_on_disk(filer_password));
    EXPECT_TRUE(nowhere_on_disk(passphrase));
}

TEST_F(against_the_service, the_password_from_the_environment_serves_as_well) {
    // Called directly and not through upload(), which always adds --password-stdin; here the
    // environment must be the only source of the password.
    const auto r = kestrane(
        {"upload", filing_path.string(), "--method", "tcp", "--host", host, "--agency", "AG-7",
         "--filer-id", "F100"},
        {"KESTRANE_PASSPHRASE=" + passphrase, "KESTRANE_FILER_PASSWORD=" + filer_password});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(inbox_filings().size(), 1u);
}

TEST_F(against_the_service, a_missing_password_is_a_usage_error_and_nothing_is_sent) {
    const auto r = kestrane({"upload", filing_path.string(), "--method", "tcp", "--host", host,
                             "--agency", "AG-7", "--filer-id", "F100", "--password-stdin"},
                            {"KESTRANE_PASSPHRASE=" + passphrase});
    EXPECT_EQ(r.status, 64) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("--password-stdin"), std::string::npos) << r.err;
    // The service saw no conversation, and the settings are as they were.
    EXPECT_FALSE(fs::exists(service_dir / "service.log") &&
                 read_file(service_dir / "service.log").find(" peer=") != std::string::npos);
    EXPECT_EQ(settings_text().find("AG-7"), std::string::npos);
}

TEST_F(against_the_service, progress_is_drawn_on_a_terminal_and_nowhere_else) {
    const std::vector<std::string> env = {"KESTRANE_PASSPHRASE=" + passphrase,
                                          "KESTRANE_FILER_PASSWORD=" + filer_password};
    const std::vector<std::string> args = {
        "upload", filing_path.string(), "--method", "tcp",        "--host",
        host,     "--agency",           "AG-7",     "--filer-id", "F100"};
    const auto piped = kestrane(args, env);
    ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);

    std::vector<std::string> argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    sb.write("q4.pdp", filing + "<AMENDED/>\r\n"); // a filing the journal has not seen
    const auto shown = kestrane::test::run_on_terminal(argv, env, {});
    EXPECT_EQ(shown.status, 0) << shown.screen;
    // The bar is redrawn in place and cleared when the run ends; the filing's
    // size is known, so it shows the total and the share sent.
    EXPECT_NE(shown.screen.find("\r\033[K"), std::string::npos) << shown.screen;
    EXPECT_TRUE(
        std::regex_search(shown.screen, std::regex(R"( of [0-9.]+ [KMG]?i?B \([0-9]+ %\))")))
        << shown.screen;
    EXPECT_EQ(inbox_filings().size(), 2u);
}

// Two runs meet two services at once, each with a key new to the rings.
// The second starts while the first is proving its service's key; it must
// not copy the rings until the first has installed that key, or the later
// install drops the key of the earlier one. The first run stands still in its
// key phase until the second is waiting its turn.
TEST_F(against_the_service, two_runs_install_different_service_keys_at_once) {
    const fs::path other_dir = sb.root() / "other-svc";
    std::string output;
    // Another agency's service: one agency has one service identity.
    ASSERT_EQ(run_service({"init", other_dir.string(), "--agency", "AG-8", "--service-user",
                           "OTHER-SERVICE", "--authority-user", "Other Authority"},
                          {}, &output),
              0)
        << output;
    ASSERT_EQ(run_service({"add-filer", other_dir.string(), "F100", "--iterations", "10000"},
                          filer_password + "\n", &output),
              0)
        << output;
    service_process other(
        std::vector<std::string>{"serve", other_dir.string(), "--listen", "127.0.0.1:0"});
    const auto both =
        sb.write("both-authorities.asc", read_file(service_dir / "trusted-keys.asc") +
                                             read_file(other_dir / "trusted-keys.asc"));
    ASSERT_EQ(kestrane({"trust", "import", both.string()}).status, 0);

    // The pins are read inside the key phase, after the key is proven and
    // before it is installed: a pin file that is a FIFO holds the first run
    // there until the test lets it read an empty one.
    const fs::path pins = sb.root() / "data" / "kestrane" / "known-services";
    fs::create_directories(pins.parent_path());
    ASSERT_EQ(::mkfifo(pins.c_str(), 0600), 0);
    int gate = -1;
    const auto start = [&](const std::string& at, const char* agency) {
        return std::make_unique<kestrane::test::running_program>(
            std::vector<std::string>{program.string(), "upload", filing_path.string(), "--method",
                                     "tcp", "--host", at, "--agency", agency, "--filer-id", "F100"},
            std::vector<std::string>{"KESTRANE_PASSPHRASE=" + passphrase,
                                     "KESTRANE_FILER_PASSWORD=" + filer_password});
    };
    const auto first = start(host, "AG-7");
    // A writer opens without waiting only while a reader holds the FIFO.
    ASSERT_TRUE(kestrane::test::wait_until([&] {
        first->read_more();
        gate = ::open(pins.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return gate >= 0;
    })) << "the first run never came to its pins:\n"
        << first->output();
    const auto second = start("127.0.0.1:" + std::to_string(other.port()), "AG-8");
    // A second run that does not wait goes on to prove its key (or ends):
    // the wait is over then too.
    bool waits = false;
    ASSERT_TRUE(kestrane::test::wait_until([&] {
                    first->read_more();
                    second->read_more();
                    const std::string& said = second->output();
                    waits =
                        said.find("Waiting for another Kestrane run to finish with the keyrings") !=
                        std::string::npos;
                    return waits || said.find("Verifying public key") != std::string::npos ||
                           second->ended();
                }) &&
                waits)
        << "the second run did not wait its turn:\n"
        << second->output();
    ::close(gate); // the first run reads no pins and writes the file afresh

    for (auto* run : {first.get(), second.get()}) {
        const auto r = run->finish();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(ends_with(r.out, "\nSucceeded\n")) << r.out;
    }
    EXPECT_EQ(inbox_filings().size(), 1u);
    // Both service keys are on the ring.
    fs::create_directories(sb.root() / "gnupg");
    fs::permissions(sb.root() / "gnupg", fs::perms::owner_all);
    const auto ring = kestrane::test::run_process(
        {"/usr/bin/gpg", "--homedir", (sb.root() / "gnupg").string(), "--with-colons",
         "--show-keys", (sb.root() / "data" / "kestrane" / "pubring.pgp").string()});
    EXPECT_NE(ring.out.find(":KESTRANE-SERVICE:"), std::string::npos) << ring.out << ring.err;
    EXPECT_NE(ring.out.find(":OTHER-SERVICE:"), std::string::npos) << ring.out << ring.err;
}

// The service met by an upload is pinned; trust list shows it and trust
// forget removes it, so that the next conversation records it afresh.
TEST_F(against_the_service, trust_list_shows_the_service_met_and_forget_removes_it) {
    ASSERT_EQ(upload(filer_password).status, 0);
    auto listed = kestrane({"trust", "list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind("AG-7  ", 0), 0u) << listed.out;
    EXPECT_NE(listed.out.find("  at " + host + "  first seen "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("first seen "), std::string::npos) << listed.out;
    const auto json = kestrane({"--json", "trust", "list"});
    EXPECT_NE(json.out.find("{\"agency\":\"AG-7\",\"user_id\":"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"endpoints\":[\"" + host + "\"]"), std::string::npos) << json.out;

    const auto forgotten = kestrane({"trust", "forget", host});
    EXPECT_EQ(forgotten.status, 0) << forgotten.err;
    EXPECT_EQ(forgotten.out, "Forgot " + host + " (1 agency)\n");
    listed = kestrane({"trust", "list"});
    EXPECT_EQ(listed.out, "No known services\n");
    const auto again = kestrane({"trust", "forget", host});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "No known service at " + host + "\n");
}

} // namespace
