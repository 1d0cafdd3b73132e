// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The PostgreSQL store against a real server (one per test run, a database
// per test): schema versions, what a connection URI may hold, the database
// deciding what is a repeat when two nodes receive one filing at once, a
// commit that fails, bodies in rows, and a service whose database goes away
// (refusing connections, or its server stopped in the middle of a filing)
// and comes back.
#include "pg_connection.h"
#include "postgres_store.h"
#include "service_fixture.h"

#include "wait.h"

#include <algorithm>
#include <barrier>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace kestrane::test {
namespace {

using namespace kestrane::service;

class postgres_store_test : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        db = make_test_database(std::string("store_") + info->name());
        if (db.uri.empty()) {
            ASSERT_EQ(std::getenv("CI"), nullptr) << "PostgreSQL is needed in CI: " << db.skip;
            GTEST_SKIP() << db.skip;
        }
    }

    std::unique_ptr<postgres_store> migrated_store() {
        migrate_postgres(db.uri, {"IRS1"});
        return std::make_unique<postgres_store>(db.uri);
    }

    static std::string fetched(service_store& store, const std::string& receipt) {
        std::string out;
        EXPECT_TRUE(store.fetch_filing(receipt, [&](const char* data, std::size_t size) {
            out.append(data, size);
            return true;
        }));
        return out;
    }

    sandbox box;
    test_database db;
};

TEST_F(postgres_store_test, schema_is_made_by_migrate_and_a_newer_one_is_refused) {
    try {
        postgres_store unmigrated(db.uri);
        ADD_FAILURE() << "a database without the schema was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("run kestrane-service migrate"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(migrate_postgres(db.uri, {"IRS1", "ST2"}), 0);
    EXPECT_EQ(migrate_postgres(db.uri, {"OTHER"}), postgres_schema_version);
    EXPECT_EQ(postgres_store(db.uri).agencies(), (std::vector<std::string>{"IRS1", "ST2"}));

    ASSERT_FALSE(run_sql(db.uri, "UPDATE kestrane_schema SET version = " +
                                     std::to_string(postgres_schema_version + 1)));
    for (auto attempt : {+[](const std::string& uri) { postgres_store s(uri); },
                         +[](const std::string& uri) { migrate_postgres(uri, {}); }}) {
        try {
            attempt(db.uri);
            ADD_FAILURE() << "a newer schema was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("newer than this kestrane-service knows"),
                      std::string::npos)
                << e.what();
        }
    }
}

// A database an earlier release made (schema version 1, before the
// throttle's tables) with a filer and a filing in it: a node refuses it and
// asks for migrate; `migrate DIR` brings it up to date in place, and what
// it held is still there, served by the commands that need the new tables.
TEST_F(postgres_store_test, migrate_upgrades_an_earlier_schema_and_keeps_what_it_holds) {
    ASSERT_EQ(migrate_postgres(db.uri, {"IRS1"}, 1), 0);
    ASSERT_EQ(run_sql(db.uri,
                      "INSERT INTO filers VALUES ('F100', 'pbkdf2-sha256$1$c2FsdA$aGFzaA');"
                      "INSERT INTO filings (receipt, filer_id, agency, bytes, details,"
                      " receipt_body) VALUES ('R1', 'F100', 'IRS1', 6, 'd', 'b');"
                      "INSERT INTO filing_chunks VALUES ('R1', 0, decode('6f6c640d0a', 'hex'))"),
              std::nullopt);
    // A service folder whose store is that database.
    const test_database other =
        make_test_database(std::string("store_other_") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_FALSE(other.uri.empty()) << other.skip;
    const fs::path dir = box.root() / "svc";
    std::string output;
    ASSERT_EQ(
        run_service({"init", dir.string(), "--agency", "IRS1", "--store", other.uri}, {}, &output),
        0)
        << output;
    std::string ini = read_file(dir / "service.ini");
    ini.replace(ini.find(other.uri), other.uri.size(), db.uri);
    box.write("svc/service.ini", ini);

    EXPECT_NE(run_service({"serve", dir.string(), "--listen", "127.0.0.1:0"}, {}, &output), 0);
    EXPECT_NE(output.find("the schema is version 1, this kestrane-service needs " +
                          std::to_string(postgres_schema_version) +
                          " (run kestrane-service migrate)"),
              std::string::npos)
        << output;
    ASSERT_EQ(run_service({"migrate", dir.string()}, {}, &output), 0) << output;
    EXPECT_EQ(output, "The schema is now version " + std::to_string(postgres_schema_version) +
                          " (it was version 1)\n");
    ASSERT_EQ(run_service({"filers", dir.string()}, {}, &output), 0) << output;
    EXPECT_EQ(output, "F100\n");
    ASSERT_EQ(run_service({"fetch", dir.string(), "R1", "-o", "-"}, {}, &output), 0) << output;
    EXPECT_EQ(output, "old\r\n");
    ASSERT_EQ(run_service({"locks", dir.string()}, {}, &output), 0) << output;
    ASSERT_EQ(run_service({"migrate", dir.string()}, {}, &output), 0) << output;
    EXPECT_EQ(output, "The schema is up to date (version " +
                          std::to_string(postgres_schema_version) + ")\n");
}

TEST_F(postgres_store_test, a_connection_uri_never_holds_a_password) {
    struct row {
        std::string uri;
        bool accepted;
    };
    for (const row& r : {row{db.uri, true}, row{"postgresql://kestrane@db.example/filing", true},
                         // Host, role and password from the connection service file.
                         row{"postgresql:///?service=kestrane", true},
                         row{"postgresql://kestrane:s3cret@db.example/filing", false},
                         row{"postgresql://db.example/filing?password=s3cret", false},
                         row{"host=db.example dbname=filing", false},
                         row{"postgresql://db.example/filing?bogus=1", false}}) {
        SCOPED_TRACE(r.uri);
        EXPECT_EQ(!pg::uri_problem(r.uri).has_value(), r.accepted);
    }
    // init refuses before it makes anything.
    std::string output;
    EXPECT_NE(run_service({"init", (box.root() / "svc").string(), "--agency", "IRS1", "--store",
                           "postgresql://kestrane:s3cret@localhost/x"},
                          {}, &output),
              0);
    EXPECT_NE(output.find("holds a password"), std::string::npos) << output;
    EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(box.root() / "svc"));
}

// Two nodes receive the same filing at the same moment; the receipt book's
// unique key lets only one of them store it.
TEST_F(postgres_store_test, same_filing_at_two_nodes_at_once_is_stored_once) {
    const auto first = migrated_store();
    postgres_store second(db.uri);
    for (int round = 0; round < 10; ++round) {
        const filing_identity id{"F100", "IRS1", std::string(63, 'a') + char('0' + round), ""};
        std::unique_ptr<filing_upload> uploads[] = {first->begin_filing(), second.begin_filing()};
        commit_outcome outcomes[2];
        std::barrier together(2);
        std::vector<std::thread> nodes;
        for (int i = 0; i < 2; ++i)
            nodes.emplace_back([&, i] {
                uploads[i]->write("same\r\n", 6);
                together.arrive_and_wait();
                outcomes[i] = uploads[i]->commit(
                    id, "details", {uploads[i]->receipt(), "body " + uploads[i]->receipt()});
            });
        for (auto& t : nodes) t.join();
        const int stored = outcomes[0].what == commit_outcome::kind::stored ? 0 : 1;
        const int repeat = 1 - stored;
        ASSERT_EQ(outcomes[stored].what, commit_outcome::kind::stored) << outcomes[stored].why;
        ASSERT_EQ(outcomes[repeat].what, commit_outcome::kind::duplicate) << outcomes[repeat].why;
        EXPECT_EQ(outcomes[repeat].earlier.receipt, uploads[stored]->receipt());
        EXPECT_EQ(outcomes[repeat].earlier.body, "body " + uploads[stored]->receipt());
        EXPECT_FALSE(second.fetch_filing(uploads[repeat]->receipt(),
                                         [](const char*, std::size_t) { return true; }));
    }
    EXPECT_EQ(first->inbox().size(), 10u);
}

// The connection dies between the last row and COMMIT: never stored, and
// the caller hears that it failed.
TEST_F(postgres_store_test, a_filing_whose_commit_fails_is_not_stored) {
    const auto store = migrated_store();
    auto upload = store->begin_filing();
    ASSERT_TRUE(upload->write("lost\r\n", 6));
    ASSERT_FALSE(run_sql(db.admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                   " WHERE datname = '" +
                                       db.name + "' AND state LIKE 'idle in%'"));
    const commit_outcome out =
        upload->commit({"F100", "IRS1", std::string(64, 'b'), ""}, "d", {upload->receipt(), "b"});
    EXPECT_EQ(out.what, commit_outcome::kind::failed);
    EXPECT_FALSE(out.why.empty());
    upload.reset();
    EXPECT_TRUE(store->inbox().empty());
    // The store serves on with fresh connections.
    auto next = store->begin_filing();
    ASSERT_TRUE(next->write("kept\r\n", 6));
    EXPECT_EQ(
        next->commit({"F100", "IRS1", std::string(64, 'c'), ""}, "d", {next->receipt(), "b"}).what,
        commit_outcome::kind::stored);
}

// A filing larger than a row goes in rows and comes back a row at a time.
TEST_F(postgres_store_test, bodies_are_rows_written_and_read_piece_by_piece) {
    const auto store = migrated_store();
    std::string filing;
    for (int i = 0; filing.size() < 1024 * 1024 + 3; ++i)
        filing += "line " + std::to_string(i) + "\r\n";
    auto upload = store->begin_filing();
    for (std::size_t at = 0; at < filing.size(); at += 7777)
        ASSERT_TRUE(
            upload->write(filing.data() + at, std::min<std::size_t>(7777, filing.size() - at)));
    const std::string receipt = upload->receipt();
    ASSERT_EQ(upload->commit({"F100", "IRS1", std::string(64, 'd'), ""}, "d", {receipt, "b"}).what,
              commit_outcome::kind::stored);
    std::string back;
    std::size_t largest = 0;
    ASSERT_TRUE(store->fetch_filing(receipt, [&](const char* data, std::size_t size) {
        back.append(data, size);
        largest = std::max(largest, size);
        return true;
    }));
    EXPECT_EQ(back, filing);
    EXPECT_LE(largest, 256u * 1024);
    EXPECT_FALSE(
        store->fetch_filing("no-such-receipt", [](const char*, std::size_t) { return true; }));
}

class postgres_service_test : public service_test {};

// The database refuses connections (down, or restarted and not yet back):
// filers hear a clear refusal, nothing is stored, and once it is back the
// same running service accepts again without being told.
TEST_F(postgres_service_test, database_away_refuses_clearly_and_service_comes_back_by_itself) {
    ASSERT_TRUE(on_postgres());
    auto service = serve();
    ASSERT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "a\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    ASSERT_FALSE(
        run_sql(database.admin, "ALTER DATABASE " + database.name + " ALLOW_CONNECTIONS false"));
    ASSERT_FALSE(run_sql(database.admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                         " WHERE datname = '" +
                                             database.name + "'"));
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "b\r\n")),
              "REFUSED: the filing cannot be stored now");
    const std::string key_block = client.make_filer_key(filer_user);
    EXPECT_EQ(converse(service->port(),
                       download_request("IRS1", "forms.txt", filer_user, key_block, true)),
              "REFUSED: the file cannot be read now");
    ASSERT_FALSE(
        run_sql(database.admin, "ALTER DATABASE " + database.name + " ALLOW_CONNECTIONS true"));
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "c\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    EXPECT_EQ(filings(), 2u);
    EXPECT_TRUE(wait_for_text(dir / "service.log", "the filing cannot be stored now"));
}

// A PostgreSQL server of the test's own (the run's shared one serves other
// tests meanwhile), which the test stops and starts again as a restart or a
// crash of the database does.
class own_postgres {
  public:
    explicit own_postgres(const fs::path& state) : state_(state) {
        run_script("start");
        std::ifstream in(state_ / "env");
        for (std::string line; std::getline(in, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                env_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ~own_postgres() { run_script("stop"); }

    std::string skip() const { return env_.count("skip") ? env_.at("skip") : std::string(); }
    std::string uri(const std::string& db) const {
        return "postgresql:///" + db + "?host=" + env_.at("socket") + "&user=" + env_.at("user");
    }
    // "fast": every session is ended at once, open transactions rolled back.
    void stop() { pg_ctl({"-m", "fast", "-w", "stop"}); }
    void start() {
        pg_ctl({"-w", "-t", "60", "-l", env_.at("data") + "/server.log", "-o",
                "-c listen_addresses='' -c unix_socket_directories='" + env_.at("data") +
                    "' -c synchronous_commit=on",
                "start"});
    }

  private:
    void run_script(const char* command) {
        const auto r =
            run_process({"/bin/bash", KESTRANE_SOURCE_DIR "/tests/support/postgres_server.sh",
                         command, state_.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    void pg_ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {env_.at("bin") + "/pg_ctl", "-D", env_.at("data") + "/cluster"});
        // PostgreSQL runs as its own user when the tests run as root.
        if (::geteuid() == 0)
            args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        const auto r = run_process(args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    fs::path state_;
    std::map<std::string, std::string> env_;
};

// The database server stopped while a filing's rows are being written, and
// kept down for a while: the filing under way is refused, so is the next
// one, neither leaves a row behind, and once the server is started again the
// same running service accepts again, also after a restart that leaves it
// holding only dead connections.
TEST_F(postgres_service_test,
       database_stopped_mid_filing_keeps_nothing_of_it_and_the_service_returns) {
    own_postgres server(box.root() / "own-pg");
    if (!server.skip().empty()) {
        ASSERT_EQ(std::getenv("CI"), nullptr) << "PostgreSQL is needed in CI: " << server.skip();
        GTEST_SKIP() << server.skip();
    }
    ASSERT_FALSE(run_sql(server.uri("postgres"), "CREATE DATABASE restarted"));
    const std::string uri = server.uri("restarted");
    const fs::path own = box.root() / "own";
    std::string output;
    ASSERT_EQ(run_service({"init", own.string(), "--agency", "IRS1", "--store", uri}, {}, &output),
              0)
        << output;
    ASSERT_EQ(run_service({"add-filer", own.string(), "F100", "--iterations", "10000"},
                          password + "\n", &output),
              0)
        << output;
    service_process service({"serve", own.string(), "--listen", "127.0.0.1:0"});
    auto upload = [&](const std::string& filing) {
        return converse(service.port(), upload_request("IRS1", "F100", password, filing));
    };
    ASSERT_EQ(upload("before\r\n").rfind("ACCEPTED ", 0), 0u);

    // Part of a large filing is in; its rows are being written.
    const std::string request = wire_form(client.encrypt_to(
        service_user, upload_request("IRS1", "F100", password, random_lines(4000000))));
    line_peer peer(connect_loopback(service.port()));
    open(peer);
    peer.send(std::string_view(request).substr(0, request.size() / 2));
    ASSERT_TRUE(wait_until([&] {
        std::string rows;
        const auto r = run_process({"/usr/bin/psql", "-XAtq", server.uri("postgres"), "-c",
                                    "SELECT count(*) FROM pg_stat_activity WHERE datname ="
                                    " 'restarted' AND query LIKE 'INSERT INTO filing_chunks%'"});
        return r.status == 0 && r.out != "0\n";
    })) << "no row of the filing was written";
    server.stop();
    try {
        peer.send(std::string_view(request).substr(request.size() / 2));
    } catch (const std::exception&) {
        // The service may have answered and stopped reading.
    }
    EXPECT_EQ(peer.read_line(), "REFUSED: the filing cannot be stored, try again later");
    EXPECT_EQ(upload("while down\r\n"), "REFUSED: the filing cannot be stored now");

    server.start();
    const std::string after = upload("after\r\n");
    ASSERT_EQ(after.rfind("ACCEPTED ", 0), 0u) << after;
    // A restart between two conversations: the connections the service
    // keeps are dead, and the next filing is stored on fresh ones.
    server.stop();
    server.start();
    EXPECT_EQ(upload("after a restart\r\n").rfind("ACCEPTED ", 0), 0u);
    ASSERT_EQ(run_service({"inbox", own.string()}, {}, &output), 0) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 4) << output; // heading and three
    const auto r = run_process({"/usr/bin/psql", "-XAtq", uri, "-c",
                                "SELECT count(*) FROM filing_chunks c WHERE NOT EXISTS"
                                " (SELECT 1 FROM filings f WHERE f.receipt = c.receipt)"});
    EXPECT_EQ(r.out, "0\n") << r.err;
    ASSERT_EQ(run_service({"fetch", own.string(), after.substr(9), "-o", "-"}, {}, &output), 0);
    EXPECT_EQ(output, "after\r\n");
}

} // namespace
} // namespace kestrane::test
