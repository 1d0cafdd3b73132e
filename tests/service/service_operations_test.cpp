// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Running kestrane-service as an operator does: the filer and agency lists,
// the inbox listing, concurrent changes, log rotation and reload on SIGHUP,
// a drained stop on SIGTERM, and the log on standard output for the journal.
#include "line_splitter.h"
#include "pgp_reframe.h"
#include "service_fixture.h"
#include "wait.h"

#include <csignal>
#include <grp.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrane::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A final newline adds no empty entry, so "a\nb\n" gives two lines and the size can be compared
// with the number of rows printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// init certifies the service key with GnuPG, whose agent puts its sockets in
// the home folder; folders around the longest path whose sockets the agent
// takes, and one far past it, all end with a certified key and no home left.
TEST(service_init, certifies_in_a_folder_of_any_length) {
    char base_text[] = "/tmp/kst-XXXXXX";
    ASSERT_NE(::mkdtemp(base_text), nullptr);
    const fs::path base = base_text;
    for (const std::size_t length : {66u, 67u, 68u, 69u, 200u}) {
        SCOPED_TRACE("a folder of " + std::to_string(length) + " characters");
        const std::string name(length - base.string().size() - 1, 'f');
        const fs::path dir = base / name;
        ASSERT_EQ(dir.string().size(), length);
        std::string output;
        EXPECT_EQ(run_service({"init", dir.string(), "--agency", "X"}, {}, &output), 0) << output;
        EXPECT_TRUE(fs::exists(dir / "service-key.asc"));
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().rfind(".gnupg-init-", 0), std::string::npos)
                << entry.path();
        fs::remove_all(dir);
    }
    fs::remove_all(base);
}

TEST_F(service_test, operator_commands_change_and_list_filers_and_agencies) {
    struct step {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string output; // what it prints (standard output and error)
    };
    const std::string fast = "--iterations";
    const step steps[] = {
        {{"add-filer", "F300", fast, "10000"}, "pw3\n", 0, "Added filer F300\n"},
        {{"filers"}, "", 0, "F100\nF300\n"},
        {{"passwd", "F300", fast, "10000"}, "pw3 new\n", 0, "Changed the password of filer F300\n"},
        {{"passwd", "F404", fast, "10000"},
         "pw\n",
         1,
         "kestrane-service: no filer F404 (add it with add-filer)\n"},
        {{"passwd", "F300", fast, "10000"},
         "\n",
         1,
         "kestrane-service: no password on standard input\n"},
        {{"remove-filer", "F100"}, "", 0, "Removed filer F100\n"},
        {{"remove-filer", "F100"}, "", 1, "kestrane-service: no filer F100\n"},
        {{"filers"}, "", 0, "F300\n"},
        {{"agencies"}, "", 0, "IRS1\nST2\n"},
        {{"agencies", "--add", "CITY3", "--remove", "IRS1"}, "", 0, "ST2\nCITY3\n"},
        {{"agencies", "--add", "CITY3"}, "", 0, "ST2\nCITY3\n"},
        {{"agencies", "--add", "A,B"},
         "",
         1,
         "kestrane-service: agency id \"A,B\" must be one word without blanks or commas\n"},
        {{"agencies", "--remove", "IRS1"}, "", 1, "kestrane-service: agency IRS1 is not served\n"},
        {{"agencies", "--remove", "ST2"}, "", 0, "CITY3\n"},
        {{"agencies", "--remove", "CITY3"},
         "",
         1,
         "kestrane-service: a service serves at least one agency\n"},
    };
    for (const auto& s : steps) {
        std::string joined;
        for (const auto& a : s.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string output;
        EXPECT_EQ(command(s.args, s.input, &output), s.status);
        EXPECT_EQ(output, s.output);
    }
    auto service = serve();
    EXPECT_EQ(converse(service->port(), upload_request("CITY3", "F300", "pw3 new", "o\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    EXPECT_EQ(converse(service->port(), upload_request("CITY3", "F300", "pw3", "o\r\n")),
              "REFUSED: unknown filer or wrong password");
    if (!on_postgres()) {
        EXPECT_EQ(read_file(dir / "private" / "filers").find("pw3"), std::string::npos);
    }
}

TEST_F(service_test, concurrent_add_filer_runs_all_survive) {
    std::vector<std::thread> runs;
    // The vector has its full size before the threads start and each writes only its own element,
    // so no lock is needed. A run that sets no status leaves -1 and fails the check.
    std::vector<int> status(20, -1);
    for (int i = 0; i < 20; ++i)
        runs.emplace_back([&, i] {
            status[i] =
                command({"add-filer", "C" + std::to_string(i), "--iterations", "10000"}, "pw\n");
        });
    for (auto& r : runs) r.join();
    for (const int s : status) EXPECT_EQ(s, 0);
    std::string output;
    ASSERT_EQ(command({"filers"}, {}, &output), 0);
    // Twenty new filers and F100 from SetUp make 21. A run that overwrote another's change to the
    // list would leave fewer.
    EXPECT_EQ(lines_of(output).size(), 21u) << output;
}

TEST_F(service_test, inbox_lists_the_filings_as_text_and_json) {
    std::string output;
    ASSERT_EQ(command({"inbox", "--json"}, {}, &output), 0);
    EXPECT_EQ(output, "[]\n");
    std::string receipt;
    {
        auto service = serve();
        const std::string verdict =
            converse(service->port(), upload_request("ST2", "F100", password, "12345\r\n"));
        ASSERT_EQ(verdict.rfind("ACCEPTED ", 0), 0u);
        receipt = verdict.substr(9);
    }
    // The folder store also lists what a killed service left in staging.
    const bool folder = !on_postgres();
    if (folder) box.write("svc/staging/stray.part", "abc");
    ASSERT_EQ(command({"inbox"}, {}, &output), 0);
    const auto rows = lines_of(output);
    ASSERT_EQ(rows.size(), folder ? 3u : 2u) << output;
    EXPECT_EQ(rows[0], "RECEIPT TIME FILER AGENCY BYTES STATE");
    const std::string stored = rows[1].rfind(receipt, 0) == 0 ? rows[1] : rows.back();
    EXPECT_TRUE(std::regex_match(
        stored,
        std::regex(receipt + " \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ F100 ST2 7 stored")))
        << stored;
    if (folder) {
        EXPECT_NE(output.find(" - - 3 left over"), std::string::npos) << output;
    }
    ASSERT_EQ(command({"inbox", "--json"}, {}, &output), 0);
    EXPECT_NE(output.find("{\"receipt\": \"" + receipt + "\", \"time\": \""), std::string::npos)
        << output;
    EXPECT_NE(output.find("\"filer\": \"F100\", \"agency\": \"ST2\", \"bytes\": 7, "
                          "\"state\": \"stored\"}"),
              std::string::npos)
        << output;
    if (folder) {
        EXPECT_NE(output.find("\"filer\": null"), std::string::npos) << output;
    }
}

// logrotate renames the log and sends SIGHUP; the agencies and filers are
// read again at the same time.
TEST_F(service_test, sighup_reopens_the_log_and_reloads_the_agencies) {
    auto service = serve();
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "h\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    // The first conversation must be logged before the rename, or its line could end up in the new
    // file.
    ASSERT_TRUE(wait_for_text(dir / "service.log", "accepted"));
    // An open file follows a rename, so the service goes on writing to service.log.1 until it
    // reopens its log. Finding "reloaded" under the old name therefore proves that it did.
    fs::rename(dir / "service.log", dir / "service.log.1");
    // This changes only the folder; the running service learns of NEW4 from the signal.
    ASSERT_EQ(command({"agencies", "--add", "NEW4"}), 0);
    service->signal(SIGHUP);
    ASSERT_TRUE(wait_for_text(dir / "service.log", "reloaded"));
    line_peer peer(connect_loopback(service->port()));
    EXPECT_EQ(open(peer).agencies, (std::vector<std::string>{"IRS1", "ST2", "NEW4"}));
    peer.send(wire_form(
        client.encrypt_to(service_user, upload_request("NEW4", "F100", password, "h\r\n"))));
    EXPECT_EQ(peer.read_line().rfind("ACCEPTED ", 0), 0u);
    EXPECT_TRUE(wait_for_text(dir / "service.log", "agency=NEW4"));
    // The NEW4 filing was logged after the reload, so its line may appear only in the new file.
    EXPECT_EQ(read_file(dir / "service.log.1").find("NEW4"), std::string::npos);
}

// A conversation running when SIGTERM comes may finish (here after more
// than the few seconds an abrupt stop would allow); nothing new is taken.
TEST_F(service_test, sigterm_lets_a_running_conversation_finish_then_exits_0) {
    auto service = serve();
    line_peer peer(connect_loopback(service->port()));
    open(peer);
    const std::string wire = wire_form(
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password, "t\r\n")));
    peer.send(wire.substr(0, wire.size() / 2));
    service->signal(SIGTERM);
    // Longer than an abrupt stop would allow; and nothing new is taken.
    std::this_thread::sleep_for(4s);
    EXPECT_TRUE(wait_until([&] {
        try {
            line_peer(connect_loopback(service->port()));
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    })) << "the service still takes connections after SIGTERM";
    peer.send(wire.substr(wire.size() / 2));
    EXPECT_EQ(peer.read_line().rfind("ACCEPTED ", 0), 0u);
    EXPECT_EQ(service->wait_exit(20s), 0);
}

// What a SIGTERM drain still holds at its end (--drain-time) is cut and
// logged as such, not as a client that went away: a conversation in a
// worker halfway through its filing, and a connection still sending its
// request in the event loop. Nothing of either is filed.
TEST_F(service_test, the_drain_cuts_what_is_still_running_at_its_end_and_says_so) {
    struct row {
        const char* name;
        const char* source;
        // Half the request is sent: for the first row more than loopback's
        // socket buffers hold, so that the service has read well beyond what
        // the event loop gathers, and a worker has its header.
        std::size_t filing_bytes;
        const char* line; // on the log line of the cut one
    };
    for (const row& r : {row{"a conversation in a worker", "127.0.0.6", 20000000,
                             "request=upload agency=IRS1 filer=F100"},
                         row{"a connection still sending its request", "127.0.0.7", 10,
                             "request=- agency=- filer=-"}}) {
        SCOPED_TRACE(r.name);
        auto service = serve({"--drain-time", "1"});
        line_peer peer(connect_loopback(service->port(), r.source));
        open(peer);
        const std::string wire = wire_form(client.encrypt_to(
            service_user,
            upload_request("IRS1", "F100", password, std::string(r.filing_bytes, 'd') + "\r\n"),
            0));
        peer.send(wire.substr(0, wire.size() / 2));
        service->signal(SIGTERM);
        EXPECT_EQ(service->wait_exit(20s), 0);
        std::string cut;
        for_each_line(log(), [&](std::string_view line) {
            if (line.find(std::string("peer=") + r.source) != std::string_view::npos)
                cut = std::string(line);
        });
        EXPECT_NE(cut.find(r.line), std::string::npos) << cut;
        EXPECT_NE(cut.find("result=\"dropped: cut by the drain\""), std::string::npos) << cut;
        EXPECT_EQ(filings(), 0u);
        EXPECT_TRUE(files_under(dir / "staging").empty());
    }
}

// A full disk: the service runs on a copy of its folder on a tmpfs of 4 MiB
// (in a mount namespace of its own, so that no privilege is needed), and a
// filing larger than the room left is refused to the filer as one that
// cannot be stored, while the log gives the operator the file and the
// system's reason, and no secret.
TEST_F(service_test, a_full_disk_is_logged_with_the_file_and_the_systems_reason) {
    if (on_postgres()) GTEST_SKIP() << "filings are stored in the database, not in a folder";
    namespace fs = std::filesystem;
    const fs::path small = dir.parent_path() / "small-disk";
    fs::create_directories(small);
    const std::string mount_then_run =
        "d=$1; src=$2; shift 2; mount -t tmpfs -o size=4m,mode=0700 kestrane-full \"$d\" && "
        "cp -a \"$src\"/. \"$d\"/ && exec \"$@\"";
    const std::vector<std::string> wrapper{"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                                           mount_then_run,     "sh",   small,     dir};
    if (std::system(("/usr/bin/unshare -Urm /bin/sh -c 'mount -t tmpfs tmpfs " + small.string() +
                     "' 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "no mount namespace here for a small tmpfs";
    const fs::path log_file = dir.parent_path() / "full-disk.log";
    service_process service(
        {"serve", small.string(), "--listen", "127.0.0.1:0", "--log", log_file.string()}, wrapper);
    line_peer peer(connect_loopback(service.port()));
    open(peer);
    peer.send(wire_form(
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password,
                                                       std::string(6000000, 'f') + "\r\n"))));
    EXPECT_EQ(peer.read_line(), "REFUSED: the filing cannot be stored, try again later");
    ASSERT_TRUE(wait_for_text(log_file, "No space left on device"));
    const std::string logged = read_file(log_file);
    EXPECT_NE(logged.find("result=\"failed: the filing cannot be stored, try again later (cannot "
                          "write " +
                          (small / "staging").string() + "/"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find(password), std::string::npos);
}

// The same for a database that refuses the filing's rows part way (here a
// check on the chunks' numbers that the second chunk breaks): the filer is
// told to try again later, the log gives the database's own reason, but not
// the row it quotes after it (the filing's bytes).
TEST_F(service_test, a_store_that_refuses_the_filing_is_logged_with_the_databases_reason) {
    if (!on_postgres()) GTEST_SKIP() << "a case of the PostgreSQL store";
    ASSERT_EQ(run_sql(store_uri, "ALTER TABLE filing_chunks ADD CONSTRAINT kestrane_test_full "
                                 "CHECK (seq < 1)"),
              std::nullopt);
    const fs::path log_file = dir.parent_path() / "refusing-store.log";
    auto service = serve({"--log", log_file.string()});
    line_peer peer(connect_loopback(service->port()));
    open(peer);
    peer.send(wire_form(
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password,
                                                       std::string(600000, 'f') + "\r\n"))));
    EXPECT_EQ(peer.read_line(), "REFUSED: the filing cannot be stored, try again later");
    ASSERT_TRUE(wait_for_text(log_file, "kestrane_test_full"));
    const std::string logged = read_file(log_file);
    EXPECT_NE(logged.find("result=\"failed: the filing cannot be stored, try again later (the "
                          "database: ERROR: new row for relation \\\"filing_chunks\\\" violates "
                          "check constraint \\\"kestrane_test_full\\\" (SQLSTATE 23514))\""),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("ffffffff"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("666666"), std::string::npos) << logged;
    EXPECT_EQ(logged.find(password), std::string::npos);
}

// A transaction that fails at its COMMIT (here a deferred check that turns
// down the first filing of the day at the end of its transaction): the
// filer hears that the filing cannot be stored now, never ACCEPTED, nothing
// is listed or fetched, and its receipt's key is free, so that the same
// filing sent again once the database takes it is stored as new.
TEST_F(service_test, a_filing_whose_commit_fails_is_never_accepted) {
    if (!on_postgres()) GTEST_SKIP() << "a case of the PostgreSQL store";
    ASSERT_EQ(run_sql(store_uri,
                      "CREATE FUNCTION kestrane_test_refuse() RETURNS trigger LANGUAGE plpgsql AS"
                      " $$ BEGIN RAISE EXCEPTION 'kestrane_test_refused_at_commit'; END $$;"
                      "CREATE CONSTRAINT TRIGGER kestrane_test_at_commit AFTER INSERT ON filings"
                      " DEFERRABLE INITIALLY DEFERRED FOR EACH ROW"
                      " EXECUTE FUNCTION kestrane_test_refuse()"),
              std::nullopt);
    auto service = serve();
    const std::string filing = "refused at commit\r\n";
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, filing)),
              "REFUSED: the filing cannot be stored now");
    EXPECT_EQ(filings(), 0u);
    ASSERT_TRUE(wait_for_text(dir / "service.log", "the filing cannot be stored now"));
    EXPECT_NE(log().find("the database did not commit the filing"), std::string::npos) << log();

    ASSERT_EQ(run_sql(store_uri, "DROP TRIGGER kestrane_test_at_commit ON filings"), std::nullopt);
    const std::string verdict =
        converse(service->port(), upload_request("IRS1", "F100", password, filing));
    ASSERT_EQ(verdict.rfind("ACCEPTED ", 0), 0u) << verdict;
    EXPECT_EQ(stored(verdict.substr(9)), filing);
    EXPECT_EQ(filings(), 1u);
}

// "--log -": one key=value line per conversation on standard output, and
// nothing else there, not even what RNP says about a broken request.
TEST_F(service_test, log_on_standard_output_holds_only_structured_lines) {
    auto service = serve({"--log", "-"});
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "l\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    const std::string broken = "-----BEGIN PGP MESSAGE-----\r\n\r\nwcBMA1iL/8bnWAkP\r\n"
                               "-----END PGP MESSAGE-----\r\n\x1a\n";
    line_peer peer(connect_loopback(service->port()));
    open(peer);
    peer.send(broken);
    EXPECT_EQ(peer.read_line().rfind("REFUSED: ", 0), 0u);
    EXPECT_NE(service->next_line().find(" result=\"started kestrane-service "), std::string::npos);
    for (int i = 0; i < 2; ++i) {
        const std::string line = service->next_line();
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("time=", 0), 0u);
        EXPECT_NE(line.find(" peer=127.0.0.1:"), std::string::npos);
        EXPECT_NE(line.find(" result=\""), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "service.log"));
}

} // namespace
} // namespace kestrane::test

namespace kestrane::test {
namespace {

// `armoured` with the key id of its recipients hidden, as "gpg -R" writes it.
std::string hidden_recipient(const std::string& armoured) {
    std::vector<pgp_packet> packets = split_packets(dearmor(armoured));
    for (pgp_packet& p : packets)
        if (p.tag == 1) p.body.replace(1, 8, std::string(8, '\0'));
    return enarmor(frame_packets(packets, framing::new_five_octet, 0));
}

// A re-key: the new key is certified by the same authority and greets from
// the next reload; a request encrypted to the old key still opens for a
// week, and no longer once the retired key is older than that, also when it
// hides its recipient.
TEST_F(service_test, rekey_certifies_a_new_key_and_keeps_the_old_one_for_a_week) {
    auto service = serve();
    line_peer first(connect_loopback(service->port()));
    const std::string old_key = open(first).key_block;
    auto for_old = [&](const char* line) {
        return client.encrypt_to(service_user, upload_request("IRS1", "F100", password, line));
    };
    const std::string for_old_key = wire_form(for_old("o\r\n"));
    const std::string for_old_key_too = wire_form(for_old("p\r\n"));
    const std::string hidden_for_old_key = wire_form(hidden_recipient(for_old("q\r\n")));
    const std::string hidden_for_old_key_too = wire_form(hidden_recipient(for_old("r\r\n")));

    std::string output;
    const fs::path stranger = box.root() / "other";
    ASSERT_EQ(run_service({"init", stranger.string(), "--agency", "X"}, {}, &output), 0);
    EXPECT_EQ(command({"rekey", "--authority-key",
                       (stranger / "private" / "authority-secret.asc").string()},
                      {}, &output),
              1);
    EXPECT_NE(output.find("is not the secret key of the authority"), std::string::npos) << output;
    const std::string key_file = read_file(dir / "service-key.asc");
    ASSERT_EQ(
        command({"rekey", "--authority-key", (dir / "private" / "authority-secret.asc").string()},
                {}, &output),
        0)
        << output;
    EXPECT_NE(output.find("New service key KESTRANE-SERVICE"), std::string::npos) << output;
    EXPECT_NE(read_file(dir / "service-key.asc"), key_file);
    service->signal(SIGHUP);
    ASSERT_TRUE(wait_for_text(dir / "service.log", "reloaded"));

    pgp_client fresh;
    line_peer second(connect_loopback(service->port()));
    const greeting g = read_greeting(second);
    ASSERT_TRUE(fresh.import(g.key_block));
    ASSERT_TRUE(fresh.import(read_file(dir / "trusted-keys.asc")));
    EXPECT_TRUE(fresh.certified_by(service_user, authority_user));
    EXPECT_NE(g.key_block, old_key);
    second.send(wire_form(
        fresh.encrypt_to(service_user, upload_request("IRS1", "F100", password, "n\r\n"))));
    EXPECT_EQ(second.read_line().rfind("ACCEPTED ", 0), 0u);

    auto send_prepared = [&](const std::string& wire) {
        line_peer peer(connect_loopback(service->port()));
        read_greeting(peer);
        peer.send(wire);
        return peer.read_line();
    };
    EXPECT_EQ(send_prepared(for_old_key).rfind("ACCEPTED ", 0), 0u);
    // The new key is tried first and fails; the retired one opens it.
    EXPECT_EQ(send_prepared(hidden_for_old_key).rfind("ACCEPTED ", 0), 0u);

    // A week and a minute later: the retired key is gone with the next reload.
    const auto retired = files_under(dir / "private" / "retired");
    ASSERT_EQ(retired.size(), 1u);
    const std::string name = retired[0].filename().string();
    const long long replaced = std::stoll(name.substr(0, name.find('-')));
    fs::rename(retired[0],
               retired[0].parent_path() /
                   (std::to_string(replaced - 7 * 24 * 3600 - 60) + name.substr(name.find('-'))));
    service->signal(SIGHUP);
    // The file goes before the service has let go of the key: the second
    // reload's log line says it has.
    ASSERT_TRUE(wait_until([&] { return occurrences(log(), "reloaded") == 2; }))
        << "no second \"reloaded\" in the log within " << event_limit.count() << " ms:\n"
        << log();
    EXPECT_TRUE(files_under(dir / "private" / "retired").empty());
    EXPECT_EQ(send_prepared(for_old_key_too), "REFUSED: the request cannot be decrypted");
    EXPECT_EQ(send_prepared(hidden_for_old_key_too), "REFUSED: the request cannot be decrypted");
}

} // namespace
} // namespace kestrane::test

namespace kestrane::test {
namespace {

// Operator commands run as root on a folder that belongs to the service's
// own user (as systemd's StateDirectory hands it over) write everything as
// that user, so that the service, run as the user, starts and admits its
// filers; a file it cannot read is named in the log with the reason.
TEST_F(service_test, root_run_commands_leave_a_service_its_own_user_can_run) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the folder to another user";
    if (on_postgres()) GTEST_SKIP() << "a case of the folder store's files";
    const uid_t uid = 4242;
    const gid_t gid = 4343;
    ASSERT_EQ(::chmod(box.root().c_str(), 0711), 0); // the service's user passes through
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(dir.c_str(), uid, gid), 0);
    std::string output;
    ASSERT_EQ(command({"add-filer", "F500"}, password + "\n", &output), 0) << output;
    ASSERT_EQ(command({"passwd", "F100"}, password + "\n", &output), 0) << output;
    ASSERT_EQ(command({"agencies", "--add", "AG3"}, {}, &output), 0) << output;
    ASSERT_EQ(command({"unlock", "--filer", "F100"}, {}, &output), 0) << output;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid) << entry.path();
        EXPECT_EQ(st.st_gid, gid) << entry.path();
    }

    // The service as its own user.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(99);
        ::execl(KESTRANE_SERVICE, KESTRANE_SERVICE, "serve", dir.c_str(), "--listen", "127.0.0.1:0",
                static_cast<char*>(nullptr));
        ::_exit(98);
    }
    ::close(out[1]);
    line_peer notice(out[0]);
    const std::string listening = notice.read_line();
    ASSERT_EQ(listening.rfind("listening on ", 0), 0u) << listening;
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
    for (const char* filer : {"F100", "F500"})
        EXPECT_EQ(
            converse(port, upload_request("IRS1", filer, password, "u\r\n")).rfind("ACCEPTED ", 0),
            0u)
            << filer;
    // A list the user cannot read: refused, and the log says which and why.
    ASSERT_EQ(::chown((dir / "private" / "filers").c_str(), 0, 0), 0);
    EXPECT_EQ(converse(port, upload_request("IRS1", "F100", password, "v\r\n")),
              "REFUSED: the filing cannot be stored now");
    EXPECT_TRUE(
        wait_for_text(dir / "service.log", "cannot read private/filers: Permission denied"));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace kestrane::test

namespace kestrane::test {
namespace {

// The operator's log: a start line with what the service runs on, leftovers
// of a killed rewrite removed (and counted), a second service on the same
// folder refused, and a stop line.
TEST_F(service_test, log_says_start_and_stop_and_one_folder_has_one_service) {
    box.write("svc/private/filers.Xy12Za", "F999 half-written\n");
    auto service = serve();
    const int port = service->port();
    EXPECT_FALSE(fs::exists(dir / "private" / "filers.Xy12Za"));
    EXPECT_TRUE(fs::exists(dir / "private" / "filers"));
    std::string output;
    if (!on_postgres()) {
        EXPECT_EQ(run_service({"serve", dir.string(), "--listen", "127.0.0.1:0"}, {}, &output), 1);
        EXPECT_NE(output.find("another kestrane-service serves " + dir.string() + " already"),
                  std::string::npos)
            << output;
    }
    service.reset();
    const std::string text = log();
    for (const std::string& line :
         {"result=\"started kestrane-service 0.1.0 on " + dir.string() + ", store ",
          std::string(", listening on 127.0.0.1:" + std::to_string(port) + ", "),
          std::string(" per address, opening 15 s, "), std::string("\" removed=1\n"),
          std::string("result=\"stopped\"\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

} // namespace
} // namespace kestrane::test
