// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The operator's HTTP port of a running kestrane-service: the metrics of a
// run of uploads read back and checked by Prometheus' own parser, the health
// answer as the store goes and returns and during a stop, and bad HTTP
// input that must neither crash it nor hold up a filing.
#include "monitor_fixture.h"
#include "postgres_db.h"
#include "process.h"

#include <csignal>
#include <cstring>
#include <regex>
#include <sys/socket.h>
#include <thread>

namespace kestrane::test {
namespace {

// Waits (bounded) for /healthz to answer `status`; the last answer.
http_answer health_becomes(int port, int status) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    http_answer a;
    while (std::chrono::steady_clock::now() < until) {
        a = http_get(port, "/healthz");
        if (a.status == status) return a;
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "/healthz did not answer " << status << "; last: " << a.status << " "
                  << a.body;
    return a;
}

TEST_F(monitor_test, metrics_count_a_run_of_uploads_and_parse_with_promtool) {
    start();
    {
        // A connection greeted and silent waits in the event loop, not in a worker.
        line_peer idle(connect_loopback(filing_port));
        open(idle);
        EXPECT_TRUE(reaches(metrics_port, "kestrane_connections_waiting", 1));
        EXPECT_TRUE(reaches(metrics_port, "kestrane_connections_open", 1));
        EXPECT_EQ(sample(scrape(), "kestrane_connections_in_workers"), 0);
    }
    EXPECT_TRUE(reaches(metrics_port, "kestrane_connections_open", 0));
    const std::string filing = upload_request("IRS1", "F100", password, "first\r\n");
    const std::string accepted = converse(filing_port, filing);
    ASSERT_EQ(accepted.rfind("ACCEPTED ", 0), 0u) << accepted;
    EXPECT_TRUE(reaches(metrics_port, "kestrane_filings_total{result=\"accepted\"}", 1));

    // The same filing again is answered with its first receipt.
    EXPECT_EQ(converse(filing_port, filing), accepted);
    EXPECT_EQ(converse(filing_port, upload_request("IRS1", "F100", "wrong", "x\r\n")),
              "REFUSED: unknown filer or wrong password");
    EXPECT_EQ(converse(filing_port, upload_request("XX9", "F100", password, "x\r\n")),
              "REFUSED: agency not served here");
    EXPECT_EQ(converse(filing_port, upload_request("ST2", "F100", password, "second\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    EXPECT_TRUE(reaches(metrics_port,
                        "kestrane_conversation_duration_seconds_count{request=\"upload\"}", 5));

    const std::string text = scrape();
    const struct {
        const char* series;
        double value;
    } expected[] = {
        {"kestrane_filings_total{result=\"accepted\"}", 2},
        {"kestrane_filings_total{result=\"duplicate\"}", 1},
        {"kestrane_filings_total{result=\"refused\"}", 2},
        {"kestrane_filings_total{result=\"failed\"}", 0},
        {"kestrane_refusals_total{reason=\"password\"}", 1},
        {"kestrane_refusals_total{reason=\"agency\"}", 1},
        {"kestrane_refusals_total{reason=\"other\"}", 0},
        // The agency is judged before the password is looked at.
        {"kestrane_password_check_duration_seconds_count", 4},
        {"kestrane_conversation_duration_seconds_bucket{request=\"upload\",le=\"+Inf\"}", 5},
        {"kestrane_store_errors_total", 0},
        {"kestrane_connections_in_workers", 0},
        {"kestrane_ready", 1},
        {"kestrane_build_info{version=\"" KESTRANE_SERVICE_VERSION "\",protocol=\"1\"}", 1},
    };
    for (const auto& e : expected) EXPECT_EQ(sample(text, e.series), e.value) << e.series;
    // Five encrypted requests of a few hundred bytes each at least.
    EXPECT_GT(sample(text, "kestrane_received_bytes_total"), 5 * 300);
    // Counts only: no filer id or address ever becomes a label.
    EXPECT_EQ(text.find("F100"), std::string::npos);
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);

    // Every metric the dashboard draws is one the service writes.
    const std::string dashboard = read_file(KESTRANE_DASHBOARD);
    const std::regex name("kestrane_[a-z_]+");
    for (auto it = std::sregex_iterator(dashboard.begin(), dashboard.end(), name);
         it != std::sregex_iterator(); ++it) {
        std::string metric = it->str();
        for (const char* part : {"_bucket", "_count", "_sum"})
            if (metric.size() > std::strlen(part) &&
                metric.compare(metric.size() - std::strlen(part), std::string::npos, part) == 0)
                metric.resize(metric.size() - std::strlen(part));
        EXPECT_NE(text.find("# TYPE " + metric + " "), std::string::npos)
            << "the dashboard draws " << metric << ", which the service does not write";
    }

    const process_result lint = run_process({"/usr/bin/promtool", "check", "metrics"}, {}, text);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out + lint.err, "") << "promtool's lint found something";
}

// `folder` unwritable for this process while it lives: by its mode, or as
// root (whom the mode does not bind) by the immutable attribute, which the
// sandbox could not remove either if a failed check left it on.
class unwritable_folder {
  public:
    explicit unwritable_folder(fs::path folder) : folder_(std::move(folder)) { made = set(true); }
    ~unwritable_folder() {
        if (made) set(false);
    }
    unwritable_folder(const unwritable_folder&) = delete;
    unwritable_folder& operator=(const unwritable_folder&) = delete;
    bool made = false; // false when the file system keeps no such attribute

  private:
    bool set(bool on) {
        if (::geteuid() != 0) {
            fs::permissions(folder_, on ? fs::perms::owner_read | fs::perms::owner_exec
                                        : fs::perms::owner_all);
            return true;
        }
        return run_process({"/usr/bin/chattr", on ? "+i" : "-i", folder_.string()}).status == 0;
    }
    fs::path folder_;
};

// The folder store made unreachable as a lost mount would: the folder is
// gone, then back; then a folder the service may no longer write to. The
// node is not ready meanwhile, the balancer's check says why, a filing sent
// anyway is refused and counted as a store error, and nothing else needs
// restarting.
TEST_F(monitor_test, healthz_follows_the_store_away_and_back) {
    start();
    EXPECT_EQ(http_get(metrics_port, "/healthz").status, 200);
    // The service's fault, not the request's: counted as failed, and as a
    // store error.
    int store_errors = 0;
    const auto file_while_down = [&] {
        const std::string verdict =
            converse(filing_port, upload_request("IRS1", "F100", password, "filed while down\r\n"));
        EXPECT_EQ(verdict.rfind("REFUSED: the filing cannot be stored", 0), 0u) << verdict;
        ++store_errors;
        EXPECT_TRUE(reaches(metrics_port, "kestrane_store_errors_total", store_errors));
        EXPECT_TRUE(
            reaches(metrics_port, "kestrane_filings_total{result=\"failed\"}", store_errors));
    };
    for (const char* folder : {"inbox", "staging"}) {
        SCOPED_TRACE(folder);
        fs::rename(dir / folder, dir / (std::string(folder) + ".away"));
        const http_answer down = health_becomes(metrics_port, 503);
        EXPECT_NE(down.body.find("store unavailable: "), std::string::npos) << down.body;
        EXPECT_NE(down.body.find(folder), std::string::npos) << down.body;
        EXPECT_EQ(sample(scrape(), "kestrane_ready"), 0);
        file_while_down();
        fs::rename(dir / (std::string(folder) + ".away"), dir / folder);
        EXPECT_EQ(health_becomes(metrics_port, 200).body, "ready\n");
    }
    for (const char* folder : {"inbox", "staging"}) {
        SCOPED_TRACE(std::string(folder) + " unwritable");
        {
            const unwritable_folder locked(dir / folder);
            if (!locked.made) GTEST_SKIP() << "this file system keeps no immutable attribute";
            const http_answer down = health_becomes(metrics_port, 503);
            EXPECT_NE(down.body.find(folder), std::string::npos) << down.body;
            file_while_down();
        }
        EXPECT_EQ(health_becomes(metrics_port, 200).body, "ready\n");
    }
    EXPECT_EQ(converse(filing_port, upload_request("IRS1", "F100", password, "back\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
}

// A PostgreSQL server of this test's own, since stopping the run's shared
// one would stop every other test with it: the database stopped and started
// again, as an operator's maintenance or a crash would.
class private_postgres {
  public:
    explicit private_postgres(const fs::path& state) : state_(state) {
        const process_result r = run_process({"/bin/bash", KESTRANE_PG_SERVER, "start", state_});
        if (r.status != 0) throw std::runtime_error("postgres_server.sh start: " + r.err);
        const std::string env = read_file(state_ / "env");
        const auto value = [&env](const std::string& key) {
            const auto at = env.find(key + "=");
            if (at == std::string::npos) return std::string();
            return env.substr(at + key.size() + 1, env.find('\n', at) - at - key.size() - 1);
        };
        skip = value("skip");
        data = value("data");
        bin = value("bin");
    }
    ~private_postgres() { run_process({"/bin/bash", KESTRANE_PG_SERVER, "stop", state_}); }

    // pg_ctl on the cluster, as the postgres user when run as root (the
    // server refuses to run as root).
    int control(std::vector<std::string> args) {
        args.insert(args.begin(), {bin + "/pg_ctl", "-D", data + "/cluster", "-w", "-t", "60"});
        if (::geteuid() == 0)
            args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        const process_result r = run_process(args);
        return r.status;
    }
    int stop() { return control({"-m", "fast", "stop"}); }
    int start() {
        return control({"-l", data + "/server.log", "-o",
                        "-c listen_addresses='' -c unix_socket_directories='" + data + "'",
                        "start"});
    }

    std::string skip, data, bin;

  private:
    fs::path state_;
};

TEST_F(monitor_test, healthz_follows_the_database_stopped_and_started) {
    private_postgres server(box.root() / "pg-state");
    if (!server.skip.empty()) {
        ASSERT_EQ(std::getenv("CI"), nullptr) << "PostgreSQL is needed in CI: " << server.skip;
        GTEST_SKIP() << server.skip;
    }
    box.setenv("KESTRANE_TEST_PG_STATE", (box.root() / "pg-state").c_str());
    const test_database db = make_test_database("monitor_database_stopped");
    ASSERT_FALSE(db.uri.empty()) << db.skip;
    dir = box.root() / "svc-pg";
    std::string output;
    ASSERT_EQ(
        run_service({"init", dir.string(), "--agency", "IRS1", "--store", db.uri}, {}, &output), 0)
        << output;
    ASSERT_EQ(command({"add-filer", "F100", "--iterations", "10000"}, password + "\n", &output), 0)
        << output;
    start();
    EXPECT_EQ(health_becomes(metrics_port, 200).body, "ready\n");
    EXPECT_EQ(converse(filing_port, upload_request("IRS1", "F100", password, "before\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);

    ASSERT_EQ(server.stop(), 0);
    const http_answer down = health_becomes(metrics_port, 503);
    EXPECT_EQ(down.body.rfind("store unavailable: ", 0), 0u) << down.body;
    // The page still answers, saying what it cannot show.
    const http_answer page = http_get(metrics_port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("The store cannot be read"), std::string::npos);
    EXPECT_NE(page.body.find("data-ready=\"no\""), std::string::npos);

    ASSERT_EQ(server.start(), 0);
    EXPECT_EQ(health_becomes(metrics_port, 200).body, "ready\n");
    EXPECT_EQ(converse(filing_port, upload_request("IRS1", "F100", password, "after\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
}

// A conversation still running holds the drain open: meanwhile the node
// says it takes no filings, and its metrics are still there to read.
TEST_F(monitor_test, healthz_is_unavailable_during_a_sigterm_drain) {
    start();
    line_peer slow(connect_loopback(filing_port));
    open(slow);
    // Stored, not compressed (level 0): two megabytes on the line.
    std::string filing;
    while (filing.size() < (2u << 20)) filing += "a line of a large filing\r\n";
    const std::string request = wire_form(
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password, filing), 0));
    slow.send(request.substr(0, request.size() / 2));
    EXPECT_TRUE(reaches(metrics_port, "kestrane_connections_in_workers", 1));

    service->signal(SIGTERM);
    const http_answer draining = health_becomes(metrics_port, 503);
    EXPECT_EQ(draining.body, "draining: the service is stopping\n");
    EXPECT_EQ(sample(scrape(), "kestrane_connections_open"), 1);
    ::shutdown(slow.fd(), SHUT_RDWR);
    EXPECT_EQ(service->wait_exit(40s), 0);
}

// Whatever comes to the HTTP port, it answers with a 4xx of its own (or
// closes), and a filing meanwhile is served as ever.
TEST_F(monitor_test, bad_http_input_gets_4xx_and_never_blocks_the_filing_port) {
    start();
    // Slow clients: request lines that never end, held open throughout.
    std::vector<std::unique_ptr<line_peer>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<line_peer>(connect_loopback(metrics_port)));
        slow.back()->send("GET /metr");
    }
    std::string many_headers;
    for (int i = 0; i < 2000; ++i) many_headers += "X-Header-" + std::to_string(i) + ": v\r\n";
    const struct {
        const char* name;
        std::string request;
        int status;
    } rows[] = {
        {"long request line", "GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"many headers", "GET / HTTP/1.1\r\nHost: x\r\n" + many_headers + "\r\n", 431},
        {"dot-dot path", "GET /../private/filers HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"dot-dot after a real path", "GET /metrics/../../service.ini HTTP/1.1\r\nHost: x\r\n\r\n",
         404},
        {"escaped dot-dot", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"a file of the folder", "GET /service.log HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"a body sent", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 405},
        {"not HTTP", "HELLO THERE\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(http_exchange(metrics_port, r.request).status, r.status);
    }
    EXPECT_EQ(converse(filing_port, upload_request("IRS1", "F100", password, "during\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    EXPECT_EQ(http_get(metrics_port, "/healthz").status, 200);
    EXPECT_TRUE(reaches(metrics_port, "kestrane_filings_total{result=\"accepted\"}", 1));
}

// With a status page user, the page asks for a password (checked against
// its slow hash); the metrics and the health answer carry no filer ids and
// stay open to the scraper and the balancer.
TEST_F(monitor_test, status_page_asks_for_its_users_password) {
    std::string output;
    ASSERT_EQ(command({"monitor-user", "ops"}, "watch it\n", &output), 0) << output;
    EXPECT_EQ(read_file(dir / "private" / "monitor-users").find("watch it"), std::string::npos);
    start();
    const struct {
        const char* name;
        std::string header;
        int status;
    } rows[] = {
        {"no credentials", "", 401},
        {"wrong password", "Authorization: Basic b3BzOndyb25n\r\n", 401},     // ops:wrong
        {"unknown user", "Authorization: Basic ZXZlOndhdGNoIGl0\r\n", 401},   // eve:watch it
        {"right password", "Authorization: Basic b3BzOndhdGNoIGl0\r\n", 200}, // ops:watch it
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const http_answer a = http_get(metrics_port, "/", r.header);
        EXPECT_EQ(a.status, r.status);
        if (r.status == 401) {
            EXPECT_EQ(a.headers.at("www-authenticate").rfind("Basic realm=", 0), 0u);
            EXPECT_EQ(a.body.find("<table"), std::string::npos);
        }
    }
    EXPECT_EQ(http_get(metrics_port, "/metrics").status, 200);
    EXPECT_EQ(http_get(metrics_port, "/healthz").status, 200);

    ASSERT_EQ(command({"monitor-user", "ops", "--remove"}, {}, &output), 0) << output;
    EXPECT_EQ(http_get(metrics_port, "/").status, 200);
}

// Two nodes of one service on one PostgreSQL store (the second a copy of the
// first's folder): each counts only what it served, but each node's page
// reads the store and shows the whole agency's conversations and chart.
TEST_F(monitor_test, nodes_sharing_a_store_each_show_the_whole_agency) {
    ASSERT_TRUE(on_postgres()) << "two nodes share a PostgreSQL store only";
    const fs::path dir2 = box.root() / "svc2";
    fs::copy(dir, dir2, fs::copy_options::recursive);
    start();
    monitored_node second;
    start_node(dir2, {}, second);
    ASSERT_EQ(converse(filing_port, upload_request("IRS1", "F100", password, "to one\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    EXPECT_EQ(converse(second.filing_port, upload_request("XX9", "F100", password, "x\r\n")),
              "REFUSED: agency not served here");
    ASSERT_TRUE(reaches(metrics_port, "kestrane_filings_total{result=\"accepted\"}", 1));
    ASSERT_TRUE(reaches(second.metrics_port, "kestrane_filings_total{result=\"refused\"}", 1));

    const struct {
        const char* name;
        int port;
        double accepted, refused;
    } nodes[] = {{"first node", metrics_port, 1, 0}, {"second node", second.metrics_port, 0, 1}};
    for (const auto& n : nodes) {
        SCOPED_TRACE(n.name);
        const std::string metrics = http_get(n.port, "/metrics").body;
        EXPECT_EQ(sample(metrics, "kestrane_filings_total{result=\"accepted\"}"), n.accepted);
        EXPECT_EQ(sample(metrics, "kestrane_filings_total{result=\"refused\"}"), n.refused);
        const std::string page = http_get(n.port, "/").body;
        std::size_t rows = 0;
        for (auto at = page.find("<tr class=\"conversation\">"); at != std::string::npos;
             at = page.find("<tr class=\"conversation\">", at + 1))
            ++rows;
        EXPECT_EQ(rows, 2u) << page;
        EXPECT_NE(page.find("<td>agency not served here</td>"), std::string::npos);
        EXPECT_NE(page.find("data-accepted=\"1\" data-refused=\"1\""), std::string::npos);
    }
}

} // namespace
} // namespace kestrane::test
