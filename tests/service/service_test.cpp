// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-service as a real process on loopback TCP and on a
// pseudo-terminal, driven by a scripted filer (pgp_client + service_peer).
#include "service_fixture.h"
#include "wait.h"

#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kestrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks kestrane-service from the outside: exit statuses and messages of its commands, the
// verdicts a client reads, and what ends up in the inbox, the log and the staging folder. A
// conversation test starts the service, connects, reads the greeting, sends a request closed by
// its end marker and reads the verdict line. The log is polled, since its lines may appear later
// than the verdict. download_test adds a filer key and a published file to the common fixture, and
// modem_test builds on it with a pseudo-terminal in place of TCP.
TEST_F(service_test, init_refuses_a_second_service_and_bad_names) {
    std::string output;
    EXPECT_NE(run_service({"init", dir.string(), "--agency", "IRS1"}, {}, &output), 0);
    EXPECT_NE(output.find("already holds a service"), std::string::npos) << output;
    // The rest of this command line is well formed, so the space in the service user's name is
    // what gets refused, and no service.ini may be written on the way.
    EXPECT_NE(run_service({"init", (box.root() / "b").string(), "--agency", "IRS1",
                           "--service-user", "two words"},
                          {}, &output),
              0);
    EXPECT_FALSE(fs::exists(box.root() / "b" / "service.ini"));
    // The certification step left no GnuPG home behind.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".gnupg"), std::string::npos);
    // The mask keeps the group and other bits: mode 0600 leaves nothing, while 0640 would leave
    // 0040 and fail.
    EXPECT_EQ(fs::status(dir / "private" / "service-secret.asc").permissions() &
                  (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

// A command line the service cannot take is a usage error (64), told on
// standard error; help and the version are answers (0); a command that fails
// on a good command line is 1.
TEST_F(service_test, usage_errors_exit_64_and_failures_1) {
    // Each row holds a command line, its exit status and a piece of the expected text. run_service
    // joins both output streams, so one search serves answers and error messages alike. The last
    // row is a correct command on a folder that does not exist, hence 1 and not 64.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{}, 64, "a command is missing (the commands are init, "},
        {{"serv", dir.string()}, 64, "unknown command serv (did you mean serve? the commands are"},
        {{"serve"}, 64, "DIR is required"},
        {{"serve", dir.string(), "--bogus"}, 64, "unknown option --bogus"},
        {{"serve", dir.string(), "--listne", "127.0.0.1:1"},
         64,
         "unknown option --listne (did you mean --listen?)"},
        {{"init", dir.string(), "--agnecy", "A"},
         64,
         "unknown option --agnecy (did you mean --agency?)"},
        {{"filers", dir.string(), "extra"}, 64, "unexpected argument extra (filers takes one DIR)"},
        {{"--help"}, 0, "serve"},
        {{"--version"}, 0, "0.1.0"},
        {{"filers", (box.root() / "absent").string()}, 1, "kestrane-service: "},
    };
    for (const auto& c : cases) {
        std::string output;
        // Failures print the output, which identifies the row.
        EXPECT_EQ(run_service(c.args, {}, &output), c.status) << output;
        EXPECT_NE(output.find(c.said), std::string::npos) << output;
    }
}

// GnuPG's agent cannot bind a socket whose path exceeds 107 bytes; a service
// folder that deep still gets its certified key.
TEST_F(service_test, init_certifies_in_a_folder_deeper_than_a_socket_path) {
    // The two long names, "svc" and three slashes come to 126 bytes before the sandbox's own path
    // is counted, so the 107-byte limit is passed wherever the sandbox lies.
    const fs::path deep = box.root() / std::string(60, 'd') / std::string(60, 'e') / "svc";
    // The parents are made here, and "svc" itself is left for init to create.
    fs::create_directories(deep.parent_path());
    std::string output;
    ASSERT_EQ(run_service({"init", deep.string(), "--agency", "IRS1"}, {}, &output), 0) << output;
    // A certification can be verified only with the certifier's public key at hand, so the trusted
    // keys are imported along with the service key.
    EXPECT_TRUE(client.import(read_file(deep / "service-key.asc")));
    EXPECT_TRUE(client.import(read_file(deep / "trusted-keys.asc")));
    EXPECT_TRUE(client.certified_by(service_user, authority_user));
}

// What no conversation holds is left over; another service on the same
// folder holds a lock on the file it is receiving.
TEST_F(service_test, staging_files_no_conversation_holds_are_swept) {
    const fs::path orphan = box.write("svc/staging/old.part", "left by a killed service");
    const fs::path held = box.write("svc/staging/live.part", "being received by another");
    // An flock belongs to the open file, not to a name or a process table entry, so the service's
    // own attempt to lock the same file conflicts with this one. It lasts until `holder` is closed
    // at the end of the test.
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto service = serve({"--sweep-interval", "1"});
    // There is no wait here: the sweep at the start has to be finished by the time serve()
    // returns.
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_TRUE(fs::exists(held));
    // While it runs, the regular sweep finds what appears and is not held.
    const fs::path later = box.write("svc/staging/later.part", "left meanwhile");
    // Created after the start-up sweep, this file can only go through the repeated one, so the
    // check has to wait for it.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(later); })) << "no sweep took " << later;
    EXPECT_TRUE(fs::exists(held));
    ::close(holder);
}

TEST_F(service_test, staging_of_a_killed_service_goes_at_the_next_start) {
    auto service = serve();
    line_peer peer(connect_loopback(service->port()));
    open(peer);
    // Half of it is more than the service holds in memory while it checks
    // the password, so that the filing has begun to be staged.
    const std::string wire = wire_form(client.encrypt_to(
        service_user, upload_request("IRS1", "F100", password, std::string(3000000, 'k')), 0));
    // Without the second half and the end marker the request stays open. `peer` lives to the end
    // of the test, so the staged file is not cleared because a client left.
    peer.send(wire.substr(0, wire.size() / 2));
    ASSERT_TRUE(wait_until([&] { return !files_under(dir / "staging").empty(); }))
        << "half a request staged nothing";
    // SIGKILL leaves the service no chance to tidy up. It also reaps the process, so the old
    // object's destructor, which runs in the next assignment after the new service has started,
    // has nothing to stop or report.
    service->kill_now();
    service = serve();
    EXPECT_TRUE(files_under(dir / "staging").empty());
}

TEST_F(service_test, greeting_names_the_service_its_agencies_and_a_certified_key) {
    auto service = serve();
    line_peer peer(connect_loopback(service->port()));
    const greeting g = open(peer);
    // The last element is the empty line that ended the agency list; read_greeting records it as
    // well. Comparing whole vectors also fixes the order of the agencies.
    EXPECT_EQ(g.lines_before_key, (std::vector<std::string>{"KESTRANE: " + service_user,
                                                            "Entity: IRS1", "Entity: ST2", ""}));
    // rfind with position 0 tries the start alone, which makes it a "starts with" test; the
    // verdict checks below use the same form.
    EXPECT_EQ(g.key_block.rfind("-----BEGIN PGP PUBLIC KEY BLOCK-----\r\n", 0), 0u);
    EXPECT_TRUE(client.import(read_file(dir / "trusted-keys.asc")));
    EXPECT_TRUE(client.certified_by(service_user, authority_user));
}

TEST_F(service_test, accepted_upload_is_stored_byte_for_byte_with_a_receipt) {
    auto service = serve();
    // An empty line inside and at the end of the filing must survive.
    const std::string filing = "H1 2026 Q4\r\nline two\r\n\r\nlast line\r\n\r\n";
    const std::string verdict =
        converse(service->port(), upload_request("ST2", "F100", password, filing));
    ASSERT_EQ(verdict.rfind("ACCEPTED ", 0), 0u) << verdict;
    // 9 is the length of "ACCEPTED ". The assertion above has to come first, since substr throws
    // on a string shorter than that.
    const std::string receipt = verdict.substr(9);
    // upload_request adds one more CR LF, so the body ends in two empty lines. The closing one
    // must be taken off and the filing's own must stay.
    EXPECT_EQ(stored(receipt), filing);
    EXPECT_NE(log().find("filer=F100"), std::string::npos);
    // The text file with the filing's details is looked for in the inbox only when on_postgres()
    // is false.
    if (!on_postgres()) {
        const std::string details = read_file(inbox() / (receipt + ".txt"));
        EXPECT_NE(details.find("FilerID: F100"), std::string::npos);
        EXPECT_EQ(details.find(password), std::string::npos);
    }
    EXPECT_TRUE(files_under(dir / "staging").empty());
    // Waiting for this line first makes sure the log already tells of the upload when the loop
    // below searches the files for the password.
    ASSERT_TRUE(wait_for_text(dir / "service.log", "accepted " + receipt));
    for (const auto& file : files_under(dir))
        EXPECT_EQ(read_file(file).find(password), std::string::npos) << file;

    // An empty filing is stored as an empty file.
    const std::string second =
        converse(service->port(), upload_request("IRS1", "F100", password, ""));
    // Here the empty line that ends the header is followed directly by the closing one, with no
    // content between.
    ASSERT_EQ(second.rfind("ACCEPTED ", 0), 0u) << second;
    EXPECT_EQ(stored(second.substr(9)), "");
}

// Requests as other OpenPGP implementations write them (GnuPG and Sequoia):
// every form the protocol takes is accepted, every other one refused in its
// own words with nothing stored (doc/protocol.md, sections 7.6, 8 and 12).
TEST_F(service_test, requests_of_other_implementations_are_taken_or_refused_in_their_own_words) {
    // A home of its own keeps the keys apart from those of the user running the tests, and gpg
    // warns about a home that others can access.
    const fs::path home = box.root() / "gnupg";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    const std::vector<std::string> env{"GNUPGHOME=" + home.string()};
    const fs::path key = dir / "service-key.asc";
    // gpg picks its recipient from the keyring, so the service key has to be imported before the
    // rows are built.
    ASSERT_EQ(run_process({"/usr/bin/gpg", "--batch", "--import", key.string()}, env).status, 0);
    const std::string filing = "filed by another implementation\r\n";
    const std::string plain = upload_request("IRS1", "F100", password, filing);
    // The freshly imported key has no trust assigned, and in batch mode gpg would refuse to
    // encrypt to it without the trust model "always". A failed run is reported with EXPECT because
    // the ASSERT macros cannot be used in a function that returns a value.
    const auto gpg = [&](std::vector<std::string> options, const std::string& text) {
        std::vector<std::string> args{"/usr/bin/gpg", "--batch", "--quiet", "--trust-model",
                                      "always"};
        args.insert(args.end(), options.begin(), options.end());
        const process_result r = run_process(args, env, text);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // Sequoia gets the certificate as a file, so nothing is imported for it. The text is `plain`
    // in each call; only the options differ.
    const auto sq = [&](std::vector<std::string> options) {
        std::vector<std::string> args{"/usr/bin/sq", "encrypt", "--recipient-cert", key.string()};
        args.insert(args.end(), options.begin(), options.end());
        const process_result r = run_process(args, {"HOME=" + home.string()}, plain);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string to_service = "--recipient=" + service_user;
    // The requests are built before the service starts. The binary ones bypass wire_form, which
    // would change line ends inside binary data, and append the end marker themselves. The last
    // row cuts two bytes off `plain`, which are exactly the closing CR LF.
    const struct {
        const char* name;
        std::string request; // as it goes on the line, end marker included
        std::string verdict; // or its start
    } rows[] = {
        {"GnuPG, armoured", wire_form(gpg({"--armor", to_service, "--encrypt"}, plain)),
         "ACCEPTED "},
        {"GnuPG, BZip2",
         wire_form(gpg({"--armor", "--compress-algo", "bzip2", to_service, "--encrypt"}, plain)),
         "ACCEPTED "},
        {"GnuPG, AES-128 without compression",
         wire_form(gpg({"--armor", "--cipher-algo", "AES", "--compress-algo", "none", to_service,
                        "--encrypt"},
                       plain)),
         "ACCEPTED "},
        {"Sequoia, armoured", wire_form(sq({})), "ACCEPTED "},
        {"Sequoia, compressed", wire_form(sq({"--compression", "zlib"})), "ACCEPTED "},
        {"GnuPG, binary", gpg({to_service, "--encrypt"}, plain) + "\x1a\n",
         "REFUSED: the request is not ASCII-armoured"},
        {"Sequoia, binary", sq({"--binary"}) + "\x1a\n",
         "REFUSED: the request is not ASCII-armoured"},
        {"not encrypted at all", wire_form(gpg({"--armor", "--store"}, plain)),
         "REFUSED: the request is not encrypted"},
        {"without integrity protection",
         wire_form(
             gpg({"--armor", "--rfc2440", "--cipher-algo", "AES", to_service, "--encrypt"}, plain)),
         "REFUSED: the request has no integrity protection"},
        {"CAST5",
         wire_form(gpg({"--armor", "--cipher-algo", "CAST5", to_service, "--encrypt"}, plain)),
         "REFUSED: the request uses a cipher with 64-bit blocks"},
        {"TripleDES",
         wire_form(gpg({"--armor", "--cipher-algo", "3DES", to_service, "--encrypt"}, plain)),
         "REFUSED: the request uses a cipher with 64-bit blocks"},
        {"the body without its closing empty line",
         wire_form(gpg({"--armor", to_service, "--encrypt"}, plain.substr(0, plain.size() - 2))),
         "REFUSED: the request's body lacks its closing empty line"},
    };
    // Ends the GnuPG daemons started for this home, which would otherwise go on running after the
    // test.
    run_process({"/usr/bin/gpgconf", "--kill", "all"}, env);
    auto service = serve();
    std::size_t accepted = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A new connection for each row keeps a refusal from affecting the next request.
        line_peer peer(connect_loopback(service->port()));
        read_greeting(peer);
        peer.send(r.request);
        const std::string verdict = peer.read_line();
        // Compares as many characters as the row gives, so "ACCEPTED " matches with any receipt. A
        // shorter verdict compares unequal and does not throw.
        EXPECT_EQ(verdict.substr(0, r.verdict.size()), r.verdict) << verdict;
        if (verdict.rfind("ACCEPTED ", 0) == 0) {
            ++accepted;
            EXPECT_EQ(stored(verdict.substr(9)), filing);
        }
        // This holds after refusals too: a request turned down halfway must leave no staged file.
        EXPECT_TRUE(files_under(dir / "staging").empty());
    }
    // The same content from the same filer is a repeat after the first:
    // stored once, answered with the first receipt.
    EXPECT_EQ(accepted, 5u);
    EXPECT_TRUE(wait_for_text(dir / "service.log", "duplicate of"));

    // An agency with old clients allows the 64-bit ciphers again.
    service.reset();
    {
        // The service was stopped first, which also checks that it ended with status 0. The new
        // line goes directly under the heading, so it belongs to [Service] whatever sections
        // follow.
        std::string settings = read_file(dir / "service.ini");
        const std::string section = "[Service]\n";
        settings.insert(settings.find(section) + section.size(), "AllowCiphers64 = yes\n");
        std::ofstream(dir / "service.ini", std::ios::trunc) << settings;
    }
    service = serve();
    line_peer peer(connect_loopback(service->port()));
    read_greeting(peer);
    // Counted from 0, row 9 is the CAST5 request: the very bytes refused above are now accepted. A
    // row added or removed before it shifts this index.
    peer.send(rows[9].request);
    EXPECT_EQ(peer.read_line().rfind("ACCEPTED ", 0), 0u);
}

TEST_F(service_test, add_filer_again_changes_the_password) {
    std::string output;
    // The password is read from standard input, one line. F100 is already a filer here, which is
    // why the message says "Replaced".
    ASSERT_EQ(run_service({"add-filer", dir.string(), "F100", "--iterations", "10000"},
                          "new secret\n", &output),
              0)
        << output;
    EXPECT_EQ(output, "Replaced the password of filer F100\n");
    // An id with a space and an empty password line are both refused.
    EXPECT_NE(run_service({"add-filer", dir.string(), "F 1"}, "pw\n", &output), 0);
    EXPECT_NE(run_service({"add-filer", dir.string(), "F200"}, "\n", &output), 0);
    auto service = serve();
    // Both halves matter: the old password must stop working, and the new one must be taken by a
    // service started after the change.
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "d\r\n")),
              "REFUSED: unknown filer or wrong password");
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", "new secret", "d\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
}

struct refusal_case {
    // Also becomes the last part of the test's name, where googletest accepts letters, digits and
    // underscores.
    const char* name;
    // The request before encryption, complete with its closing empty line.
    std::string plain;
    const char* reason;
};
void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

// Joins the common fixture with the parameter; googletest builds a new fixture object for each
// case, so no case sees the filings of another.
class refusal_test : public service_test, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(refusal_test, is_answered_with_a_reason_and_stores_nothing) {
    auto service = serve();
    const std::string verdict = converse(service->port(), GetParam().plain);
    // The whole line is compared, so a reason with anything added to it, such as an echoed agency
    // id, fails.
    EXPECT_EQ(verdict, std::string("REFUSED: ") + GetParam().reason);
    // Catches a case whose expected reason itself held the success word, which the comparison
    // above would let through.
    EXPECT_EQ(verdict.find("ACCEPTED"), std::string::npos);
    EXPECT_EQ(filings(), 0u);
    EXPECT_TRUE(files_under(dir / "staging").empty());
    // Without this wait the search below could pass on a log that has no line about the request
    // yet.
    ASSERT_TRUE(wait_for_text(dir / "service.log", "refused"));
    // Neither the right nor the wrong password reaches the log.
    EXPECT_EQ(log().find("pass phrase"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(
    requests, refusal_test,
    ::testing::Values(
        refusal_case{"wrong_password", upload_request("IRS1", "F100", "wrong pass phrase", "a\r\n"),
                     "unknown filer or wrong password"},
        refusal_case{"unknown_filer", upload_request("IRS1", "F999", password, "a\r\n"),
                     "unknown filer or wrong password"},
        // A served agency in another letter case is not served.
        refusal_case{"unlisted_agency", upload_request("irs1", "F100", password, "a\r\n"),
                     "agency not served here"},
        // An agency id that holds the success word must not be echoed back.
        refusal_case{"agency_holding_the_success_word",
                     upload_request("ACCEPTED", "F100", password, "a\r\n"),
                     "agency not served here"},
        refusal_case{"header_without_password", "Entity: IRS1\r\nFilerID: F100\r\n\r\na\r\n\r\n",
                     "request header lacks FilerPassword"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(service_test, request_that_is_not_encrypted_is_refused) {
    auto service = serve();
    line_peer peer(connect_loopback(service->port()));
    open(peer);
    // The armour lines and the end marker are in place, so the refusal has to come from the
    // content. Its wording is left open; the verdict's start is checked.
    peer.send(wire_form("-----BEGIN PGP MESSAGE-----\r\n\r\nbm90IGEgbWVzc2FnZQ==\r\n"
                        "-----END PGP MESSAGE-----"));
    EXPECT_EQ(peer.read_line().rfind("REFUSED: ", 0), 0u);
}

TEST_F(service_test, client_leaving_mid_request_leaves_no_filing) {
    auto service = serve();
    {
        // Leaving the inner block destroys the peer and closes the socket, which is how the client
        // goes away.
        line_peer peer(connect_loopback(service->port()));
        open(peer);
        const std::string wire = wire_form(client.encrypt_to(
            service_user, upload_request("IRS1", "F100", password, std::string(100000, 'x'))));
        // The half sent lacks the end marker, so the service cannot take it for a whole request.
        peer.send(wire.substr(0, wire.size() / 2));
    }
    ASSERT_TRUE(wait_for_text(dir / "service.log", "client gone before the end of its request"));
    EXPECT_EQ(filings(), 0u);
    // Checked without a further wait, so the staged part has to be gone by the time the log line
    // is written.
    EXPECT_TRUE(files_under(dir / "staging").empty());
}

TEST_F(service_test, request_over_the_size_limit_is_refused) {
    auto service = serve({"--max-request-bytes", "4000"});
    // The filing alone is 8002 bytes, about twice the limit that the verdict must name.
    const std::string verdict = converse(
        service->port(), upload_request("IRS1", "F100", password, std::string(8000, 'y') + "\r\n"));
    EXPECT_EQ(verdict, "REFUSED: request larger than 4000 bytes");
    EXPECT_EQ(filings(), 0u);
}

TEST_F(service_test, silent_client_is_cut_off_while_another_is_served) {
    auto service = serve({"--idle-timeout", "2"});
    // This connection stays open through the whole upload below, so the second client is served
    // beside it and not after it.
    line_peer stalled(connect_loopback(service->port()));
    // Having the greeting shows that the service has taken up this conversation and is not just
    // holding it in a queue.
    read_greeting(stalled); // and then says nothing

    const std::string verdict =
        converse(service->port(), upload_request("IRS1", "F100", password, "b\r\n"));
    EXPECT_EQ(verdict.rfind("ACCEPTED ", 0), 0u) << verdict;
    // Five times the idle limit leaves room for a slow machine. If the cut came during the upload
    // above, this returns at once.
    EXPECT_TRUE(stalled.closed_within(10s));
    EXPECT_TRUE(wait_for_text(dir / "service.log", "time limit reached"));
}

TEST_F(service_test, trickling_client_is_cut_off_at_the_conversation_time_limit) {
    // The idle limit of 60 seconds lies beyond the loop's 10, so a cut within the loop cannot come
    // from it.
    auto service = serve({"--timeout", "2", "--idle-timeout", "60"});
    line_peer peer(connect_loopback(service->port()));
    read_greeting(peer);
    // A byte every 200 ms never trips the idle limit; the whole-conversation
    // limit still ends it. Bounded at 50 bytes (10 s). The bytes are armour,
    // so that nothing but the time can end the conversation.
    peer.send("-----BEGIN PGP MESSAGE-----\r\n\r\n");
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i) {
        peer.send("h");
        // This call also sets the pace: it waits up to 200 ms for the close, so 50 rounds come to
        // about 10 seconds. Leaving the loop on the close avoids a send on a closed connection,
        // which would throw.
        closed = peer.closed_within(200ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(wait_for_text(dir / "service.log", "time limit reached"));
}

TEST_F(service_test, connections_beyond_the_client_cap_wait_their_turn) {
    auto service = serve({"--max-clients", "1"});
    // Held by pointer so that the connection can be closed in the middle of the test.
    auto first = std::make_unique<line_peer>(connect_loopback(service->port()));
    // Reading the greeting before the second client connects settles which of the two takes the
    // single place.
    open(*first);
    // Connecting succeeds even though the service is busy, because the system completes the
    // handshake for a listening socket before the service accepts it.
    line_peer second(connect_loopback(service->port()));
    // Not turned away: it waits until the first is done.
    EXPECT_FALSE(second.closed_within(1s));
    first->send(wire_form(
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password, "c\r\n"))));
    EXPECT_EQ(first->read_line().rfind("ACCEPTED ", 0), 0u);
    // Closing the first connection frees the place, and only then does the second client's
    // greeting have to come.
    first.reset();
    open(second);
    // The filing differs from the first one, so it is not answered as a repeat.
    second.send(wire_form(
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password, "d\r\n"))));
    EXPECT_EQ(second.read_line().rfind("ACCEPTED ", 0), 0u);
}

// Adds a filer's key and one file ready for download to the common fixture, and fetches files over
// TCP.
class download_test : public service_test {
  protected:
    void SetUp() override {
        service_test::SetUp();
        // A skip or a fatal failure inside the base SetUp returns from that function alone, so it
        // has to be checked before the fixture is used further.
        if (IsSkipped() || HasFatalFailure()) return;
        key_block = client.make_filer_key(filer_user);
        // 13 bytes of text, 3000 zero bytes and 6 more starting with 0xFF make 3019. A zero byte
        // cuts short anything that treats the content as a C string, 0xFF is not valid UTF-8, and
        // the long run of zeros compresses well.
        content = std::string("budget line\r\n") + std::string(3000, '\0') + "\xff tail";
        publish("budget.txt", content);
    }

    struct answer {
        // The verdict, "OK" or a refusal.
        std::string line;
        // What followed the verdict up to the close; the refusal tests expect it to be empty.
        std::string data;
    };
    // Sends one download request on a new connection. The key block stays the filer's whatever
    // `key_user` says, so another name there gives a request whose key does not match its KeyUser.
    answer fetch(int port, const std::string& name, bool binary,
                 const std::string& key_user = filer_user) {
        line_peer peer(connect_loopback(port));
        open(peer);
        peer.send(wire_form(client.encrypt_to(
            service_user, download_request("IRS1", name, key_user, key_block, binary))));
        answer a;
        a.line = peer.read_line();
        // Includes message bytes that read_line had already buffered behind the verdict, so
        // nothing is lost between the two reads.
        a.data = peer.read_to_end();
        return a;
    }

    // GnuPG's listing of the packets of `message`, opened with the filer's
    // secret key: an independent look at how the service compressed it.
    std::string gpg_packets(const std::string& message) {
        const fs::path home = box.root() / "gnupg";
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all);
        // The unnamed stream is destroyed at the end of the statement, so the file is complete on
        // disk before gpg opens it.
        std::ofstream(box.root() / "filer-secret.asc") << client.secret_key(filer_user);
        std::ofstream(box.root() / "download.pgp", std::ios::binary) << message;
        const std::string homedir = "--homedir=" + home.string();
        // Compression lies inside the encryption, so gpg needs the secret key to list those
        // packets.
        run_process({"/usr/bin/gpg", homedir, "--batch", "--quiet", "--import",
                     (box.root() / "filer-secret.asc").string()});
        const auto listed = run_process({"/usr/bin/gpg", homedir, "--batch", "--list-packets",
                                         (box.root() / "download.pgp").string()});
        run_process({"/usr/bin/gpgconf", homedir, "--kill", "all"});
        return listed.out;
    }

    // Sent along in each download request, for the service to encrypt its answer to.
    std::string key_block;
    // The exact bytes published as budget.txt, compared with each decrypted answer.
    std::string content;
};

// Compressible content, so that the compression shows in the answer.
struct download_compression_case {
    const char* setting; // service.ini's Compression, or null for none given
    const char* listed;  // in GnuPG's packet listing; "" for no compressed packet
};

class download_compression_test : public download_test,
                                  public ::testing::WithParamInterface<download_compression_case> {
};

// OpenPGP numbers the algorithms: 2 is ZLIB, 3 is BZip2.
TEST_P(download_compression_test, answers_over_tcp_are_compressed_as_set) {
    const download_compression_case& c = GetParam();
    // The setting is added before the service starts; null leaves the file as the fixture wrote
    // it.
    if (c.setting != nullptr) {
        std::ofstream ini(dir / "service.ini", std::ios::app);
        ini << "Compression=" << c.setting << "\n";
    }
    auto service = serve();
    const answer a = fetch(service->port(), "budget.txt", true);
    ASSERT_EQ(a.line, "OK");
    // Whatever the compression, the decrypted content must be the same.
    const auto opened = client.open(a.data);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.content, content);
    const std::string packets = gpg_packets(a.data);
    // Shows that gpg really listed the message. Without it, a failed run with no output would pass
    // the "none" case, which looks for the absence of a packet.
    ASSERT_NE(packets.find(":pubkey enc packet:"), std::string::npos) << packets;
    if (*c.listed != '\0')
        EXPECT_NE(packets.find(c.listed), std::string::npos) << packets;
    else
        EXPECT_EQ(packets.find(":compressed packet:"), std::string::npos) << packets;
}

// With nothing set, the answer must be the same as with "auto", ZLIB over TCP; the modem test
// expects BZip2 without a setting.
INSTANTIATE_TEST_SUITE_P(
    settings, download_compression_test,
    ::testing::Values(download_compression_case{nullptr, ":compressed packet: algo=2"},
                      download_compression_case{"auto", ":compressed packet: algo=2"},
                      download_compression_case{"bzip2", ":compressed packet: algo=3"},
                      download_compression_case{"none", ""}),
    [](const auto& info) {
        // Building a std::string from a null pointer is undefined, so the missing setting gets a
        // name of its own.
        return std::string(info.param.setting ? info.param.setting : "unset");
    });

TEST_F(service_test, serve_refuses_an_unknown_compression) {
    std::ofstream(dir / "service.ini", std::ios::app) << "Compression=zip\n";
    std::string output;
    // Port 0 lets the system choose a free port, so a port in use cannot be the cause of the
    // failure. run_service waits for the end, so the service has to give up by itself.
    EXPECT_NE(run_service({"serve", dir.string(), "--listen", "127.0.0.1:0"}, {}, &output), 0);
    EXPECT_NE(output.find("Compression \"zip\""), std::string::npos) << output;
}

// Each answer names the requested file inside the message and is signed at
// the time of the request, so that the client can bind it to its request.
TEST_F(download_test, binary_and_armoured_answers_open_with_the_filer_key) {
    auto service = serve();
    for (const bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "armoured");
        // Taken before the request is sent, in whole seconds; a signature made within the same
        // second is equal, hence the "greater or equal" below.
        const auto asked = static_cast<uint32_t>(std::time(nullptr));
        const answer a = fetch(service->port(), "budget.txt", binary);
        ASSERT_EQ(a.line, "OK");
        // Compares two truths: a binary answer must not begin with the armour line, and an
        // armoured one must.
        EXPECT_EQ(a.data.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0, !binary);
        const auto opened = client.open(a.data);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.content, content);
        // The signer is checked as well as the content, since anyone holding the filer's public
        // key could encrypt a message to it.
        EXPECT_EQ(opened.signer, service_user);
        EXPECT_EQ(opened.file_name, "budget.txt");
        EXPECT_GE(opened.signed_at, asked);
    }
}

TEST_F(download_test, names_outside_the_outbox_and_missing_files_are_refused) {
    // These entries really exist, so their refusal cannot be put down to a missing file.
    fs::create_directories(dir / "outbox" / "sub");
    std::ofstream(dir / "outbox" / "sub" / "inner.txt") << "inner";
    std::ofstream(dir / "outbox" / ".hidden") << "hidden";
    // The link itself lies in the outbox under an ordinary name, but leads to the service's
    // settings outside it.
    fs::create_symlink(dir / "service.ini", dir / "outbox" / "link.txt");
    // Opening a FIFO for reading normally blocks until a writer comes, so a service that simply
    // opened it would hang, and the client's read would time out.
    ASSERT_EQ(::mkfifo((dir / "outbox" / "fifo").c_str(), 0600), 0);
    auto service = serve();
    // The names cover parent steps, subfolders with either slash, an absolute path, a hidden file,
    // a link, a FIFO, a folder and a name that is not there. The answer is the same for each, so a
    // client cannot learn which of them exist.
    for (const char* name : {"../service.ini", "sub/inner.txt", "..", ".hidden", "link.txt",
                             "/etc/passwd", "sub\\inner.txt", "absent.txt", "fifo", "sub"}) {
        SCOPED_TRACE(name);
        const answer a = fetch(service->port(), name, true);
        EXPECT_EQ(a.line, "REFUSED: no such file");
        EXPECT_TRUE(a.data.empty());
    }
}

TEST_F(download_test, request_without_a_key_for_its_key_user_is_refused) {
    auto service = serve();
    // The request still carries the filer's key, but names a user that key does not belong to.
    const answer a = fetch(service->port(), "budget.txt", true, "SOMEONE-ELSE");
    EXPECT_EQ(a.line, "REFUSED: the request carries no usable key for its KeyUser");
    // The service key's own user id does not make the service encrypt to itself.
    const answer b = fetch(service->port(), "budget.txt", true, service_user);
    // The wording is left open here; the line just must not hold "OK".
    EXPECT_EQ(b.line.find("OK"), std::string::npos) << b.line;
}

// The modem on a pseudo-terminal: the test opens the client side at the link.
class modem_test : public download_test {
  protected:
    // Leaves out --modem-answer when no word is given, so the service uses its own default. The
    // constructor returns once the notice has been read.
    std::unique_ptr<service_process> serve_modem(const std::string& answer = {}) {
        std::vector<std::string> args{"serve", dir.string(), "--modem", link.string()};
        if (!answer.empty()) args.insert(args.end(), {"--modem-answer", answer});
        return std::make_unique<service_process>(args);
    }
    int open_line() {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
        const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        // Raw mode is set by now. Otherwise the terminal would echo, translate line ends and treat
        // the 0x1A of the end marker as the suspend character. The caller owns the descriptor, and
        // the tests hand it to a line_peer.
        return fd;
    }
    // Dials and returns the first non-empty answer line.
    static std::string dial(line_peer& line) {
        line.send("ATDT5551234\r");
        // Empty lines around the answer are skipped. The loop is bounded, because read_line throws
        // when no line comes within its limit.
        for (;;) {
            const std::string answer = line.read_line();
            if (!answer.empty()) return answer;
        }
    }
    // Lies in the sandbox, which the base fixture has constructed before this member is
    // initialised. The path is only a name until the service makes the link.
    fs::path link = box.root() / "modem";
};

TEST_F(modem_test, answers_a_dial_and_carries_an_upload_and_an_armoured_download) {
    auto service = serve_modem();
    EXPECT_EQ(service->notice(), "modem line at " + link.string());
    {
        line_peer line(open_line());
        // A modem command ends with CR alone; the answers are read as lines.
        line.send("ATZ\r");
        std::string ok;
        while (ok.empty()) ok = line.read_line();
        EXPECT_EQ(ok, "OK");
        // From here on the same line carries the conversation, beginning with the greeting.
        EXPECT_EQ(dial(line), "CONNECT 19200");
        open(line);
        line.send(wire_form(client.encrypt_to(
            service_user, upload_request("IRS1", "F100", password, "over the line\r\n"))));
        // Starts empty so that the loop skips empty lines ahead of the verdict.
        std::string verdict;
        while (verdict.empty()) verdict = line.read_line();
        ASSERT_EQ(verdict.rfind("ACCEPTED ", 0), 0u) << verdict;
        EXPECT_EQ(stored(verdict.substr(9)), "over the line\r\n");
        // The signed receipt follows the verdict on the line.
        std::string receipt;
        // Reads up to and including the line that ends the signature; if it does not come,
        // read_line throws and the loop ends.
        for (std::string text; text != "-----END PGP SIGNATURE-----";) {
            text = line.read_line();
            receipt += text + "\n";
        }
        // The line breaks on both sides tie the match to a whole line, so a longer receipt that
        // merely begins with this one does not pass.
        EXPECT_NE(receipt.find("\nReceipt: " + verdict.substr(9) + "\n"), std::string::npos)
            << receipt;
    }
    {
        // A second call on the same line; "BinaryDownload" cannot apply here.
        line_peer line(open_line());
        // The first descriptor is closed by now, so the service has to have gone back to waiting
        // for a call.
        EXPECT_EQ(dial(line), "CONNECT 19200");
        open(line);
        line.send(wire_form(client.encrypt_to(
            service_user, download_request("IRS1", "budget.txt", filer_user, key_block, true))));
        EXPECT_EQ(line.read_line(), "OK");
        std::string message;
        // Stops at the second line of dashes, the end of the armour. Reading up to the close
        // instead would depend on the service hanging up.
        for (int dashes = 0; dashes < 2;) {
            const std::string text = line.read_line();
            if (text.rfind("-----", 0) == 0) ++dashes;
            message += text + "\n";
        }
        const auto opened = client.open(message);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(opened.content, content);
        EXPECT_EQ(opened.signer, service_user);
        // The bytes are what a modem line costs: BZip2 unless told otherwise.
        EXPECT_NE(gpg_packets(message).find(":compressed packet: algo=3"), std::string::npos);
    }
}

TEST_F(modem_test, answers_busy_or_no_carrier_when_told_to) {
    for (const char* word : {"BUSY", "NO CARRIER"}) {
        SCOPED_TRACE(word);
        auto service = serve_modem(word);
        {
            line_peer line(open_line());
            // `word` is the first non-empty answer in place of CONNECT, and has to match in full.
            EXPECT_EQ(dial(line), word);
        }
        // Destroying the object sends SIGTERM and waits for the end, so the link is looked for
        // after the service is gone.
        service.reset();
        // is_symlink looks at the link itself. A link left behind would point to a terminal that
        // no longer exists, and exists() would miss it.
        EXPECT_FALSE(fs::is_symlink(link)); // the line goes with the service
    }
}

} // namespace
} // namespace kestrane::test
