// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The monitor's parts on their own: how a conversation's result is counted,
// what the page reads of the store's conversations, how a histogram is written,
// the --metrics address, and the Grafana dashboard as Grafana and Prometheus
// read it.
#include "folder_store.h"
#include "monitor/conversation_outcome.h"
#include "monitor/metrics_registry.h"
#include "monitor/monitor_server.h"
#include "monitor/status_page.h"
#include "monitor/store_activity.h"
#include "monitor_fixture.h"
#include "process.h"
#include "sandbox.h"
#include "service_peer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace kestrane::monitor {
namespace {

using namespace std::chrono_literals;

TEST(conversation_outcome, results_and_reasons_from_the_log_text) {
    const struct {
        const char* request;
        const char* result;
        const char* counted;
        const char* reason;
        bool store_error;
    } rows[] = {
        {"upload", "accepted R20261218-1 12 bytes", "accepted", "", false},
        {"upload", "accepted duplicate of R20261218-1", "duplicate", "", false},
        {"download", "sent outbox/a.txt armoured 300 bytes", "sent", "", false},
        {"upload", "refused: unknown filer or wrong password", "refused", "password", false},
        {"upload", "refused: filing larger than 300000 bytes", "refused", "filing_too_large",
         false},
        {"-", "refused: request larger than 1024 bytes", "refused", "request_too_large", false},
        {"upload", "refused: request header lacks FilerID", "refused", "bad_header", false},
        {"upload", "refused: the filing cannot be stored, try again later", "refused", "store",
         true},
        {"upload", "failed: the filing cannot be stored, try again later", "failed", "", true},
        {"upload", "refused: a reason nobody listed", "refused", "other", false},
        {"-", "dropped: client gone before the end of its request", "dropped", "", false},
        {"upload", "failed: out of memory", "failed", "", false},
        // The log words this refusal shorter than the answer line does.
        {"download", "refused: unreadable key block", "refused", "key_block", false},
        {"download", "refused: the file cannot be read now", "refused", "store", true},
        {"download", "failed: the file cannot be read now (connection lost)", "failed", "", true},
        {"download", "failed: cannot sign", "failed", "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.result);
        const conversation_outcome o = classify(r.request, r.result);
        EXPECT_EQ(o.result, r.counted);
        EXPECT_EQ(o.reason, r.reason);
        EXPECT_EQ(o.store_error, r.store_error);
    }
}

// Every refusal doc/protocol.md lists is counted under a reason of its own,
// never under the catch-all: a refusal added there without a rule here
// fails this.
TEST(conversation_outcome, every_documented_refusal_has_its_reason) {
    const std::string doc = test::read_file(KESTRANE_PROTOCOL_DOC);
    std::istringstream lines(doc.substr(doc.find("\n## 12. Refusals")));
    std::vector<std::string> texts;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| `", 0) != 0) {
            if (!texts.empty()) break; // the end of the table
            continue;
        }
        // The first text of the row, its placeholders filled in.
        std::string text = line.substr(3, line.find('`', 3) - 3);
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"<n>", "300"}, {"<Name>", "FilerID"}})
            if (const auto at = text.find(mark); at != std::string::npos)
                text.replace(at, mark.size(), value);
        texts.push_back(text);
    }
    ASSERT_FALSE(texts.empty()) << "no refusal table in " << KESTRANE_PROTOCOL_DOC;
    for (const std::string& text : texts) {
        const auto o = classify("upload", "refused: " + text);
        EXPECT_NE(o.reason, "other") << text;
        EXPECT_NE(std::find(refusal_reasons().begin(), refusal_reasons().end(), o.reason),
                  refusal_reasons().end())
            << text;
    }
}

// A folder store of the test's own, holding the conversations it records.
class store_activity_test : public ::testing::Test {
  protected:
    void record(std::time_t t, const char* result, const char* reason = "") {
        store.record_conversation({t, "F1", "192.0.2.1", result, reason, 5});
    }
    test::sandbox box;
    service::folder_store store{service::service_paths{box.root()}};
    // Midday, so that every record below falls on the same UTC day.
    const std::time_t noon = std::time_t{20000} * 24 * 3600 + 12 * 3600;
};

TEST_F(store_activity_test, the_last_fifty_and_the_last_day_by_minute) {
    record(noon - 25 * 3600, "accepted"); // more than a day ago
    record(noon - 23 * 3600, "accepted");
    for (int i = 0; i < 60; ++i) record(noon - 60, i % 3 ? "accepted" : "refused", "x");
    record(noon, "dropped");

    const activity_snapshot a = read_activity(store, noon);
    EXPECT_EQ(a.unavailable, "");
    ASSERT_EQ(a.recent.size(), shown_conversations);
    EXPECT_EQ(a.recent.front().result, "dropped");
    ASSERT_EQ(a.per_minute.size(), minutes_per_day);
    EXPECT_EQ(a.per_minute.back().accepted + a.per_minute.back().refused, 0u); // no filing
    EXPECT_EQ(a.per_minute[minutes_per_day - 2].accepted, 40u);
    EXPECT_EQ(a.per_minute[minutes_per_day - 2].refused, 20u);
    EXPECT_EQ(a.per_minute[minutes_per_day - 1 - 23 * 60].accepted, 1u);
    std::uint32_t total = 0;
    for (const auto& m : a.per_minute) total += m.accepted + m.refused;
    EXPECT_EQ(total, 61u) << "the filing of 25 hours ago still counted";
    EXPECT_FALSE(a.partial);
    EXPECT_TRUE(read_activity(store, noon, 10).partial);
}

TEST_F(store_activity_test, refusals_are_counted_for_the_day_and_start_again_the_next) {
    for (int i = 0; i < 3; ++i) record(noon, "refused", "agency not served here");
    record(noon, "refused", "replayed request");
    record(noon, "accepted", "R1 12 bytes");
    const auto today = read_activity(store, noon).refusals;
    ASSERT_EQ(today.size(), 2u);
    EXPECT_EQ(today[0], (std::pair<std::string, std::uint64_t>{"agency not served here", 3}));
    EXPECT_TRUE(read_activity(store, noon + 13 * 3600).refusals.empty());

    // Endless distinct texts share one row once the day holds enough.
    for (std::size_t i = 0; i < max_refusal_reasons + 50; ++i)
        record(noon + 3600, "refused", ("reason " + std::to_string(i)).c_str());
    EXPECT_EQ(read_activity(store, noon + 3600).refusals.size(), max_refusal_reasons + 1);
}

// The status page's records have a database of their own, which another
// program (an operator's sqlite3, say) may hold locked: a record waiting on
// it, after its conversation's verdict, must not hold up the checks other
// filings make before theirs.
TEST_F(store_activity_test, a_record_waiting_on_its_database_holds_up_no_filing) {
    record(noon, "accepted"); // the database made
    std::filesystem::create_directory(box.root() / "private");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((box.root() / "conversations.db").c_str(), &other), SQLITE_OK);
    const auto run = [other](const char* sql) {
        return sqlite3_exec(other, sql, nullptr, nullptr, nullptr);
    };
    ASSERT_EQ(run("BEGIN IMMEDIATE; INSERT INTO conversations VALUES (0, '', '', '', '', 0)"),
              SQLITE_OK);
    std::atomic<bool> recorded{false};
    std::thread waiting([&] {
        record(noon, "refused", "replayed request"); // waits for the lock
        recorded = true;
    });
    std::this_thread::sleep_for(200ms); // the record is waiting by now
    EXPECT_FALSE(store.request_seen(std::string(32, 'k')));
    EXPECT_FALSE(recorded) << "the replay check waited for the record";
    EXPECT_EQ(run("ROLLBACK"), SQLITE_OK);
    waiting.join();
    sqlite3_close(other);
    EXPECT_EQ(read_activity(store, noon).recent.size(), 2u);
}

TEST(metrics_registry, histogram_buckets_are_cumulative_and_end_in_inf) {
    histogram h({0.1, 1});
    for (double s : {0.05, 0.1, 0.5, 3.0}) h.observe(s);
    family<counter> f("result", {"a", "other"});
    f.at("a").add(2);
    f.at("unlisted").add(); // the catch-all
    registry r;
    r.add("t_seconds", "help", h);
    r.add("t_total", "help", f);
    EXPECT_EQ(r.render(), "# HELP t_seconds help\n# TYPE t_seconds histogram\n"
                          "t_seconds_bucket{le=\"0.10000000000000001\"} 2\n"
                          "t_seconds_bucket{le=\"1\"} 3\n"
                          "t_seconds_bucket{le=\"+Inf\"} 4\n"
                          "t_seconds_sum 3.6499999999999999\n"
                          "t_seconds_count 4\n"
                          "# HELP t_total help\n# TYPE t_total counter\n"
                          "t_total{result=\"a\"} 2\n"
                          "t_total{result=\"other\"} 1\n");
}

TEST(status_page, escapes_what_came_from_outside) {
    EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    status_view v;
    v.node = "<node>";
    v.now = std::time(nullptr);
    v.activity.recent.push_back({v.now, "<i>F</i>", "-", "refused", "<script>", 1});
    v.locks.push_back({"filer <u>", 90s});
    v.activity.refusals.push_back({"<s>", 1});
    const std::string page = render_status_page(v);
    for (const char* raw : {"<node>", "<i>", "<script>", "<u>", "<s>"})
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
}

TEST(metrics_address, loopback_unless_an_address_is_given) {
    const struct {
        const char* text;
        const char* host;
        const char* port;
    } rows[] = {
        {"9667", "127.0.0.1", "9667"},
        {"10.0.0.5:9667", "10.0.0.5", "9667"},
        {"[::1]:9667", "::1", "9667"},
        {":9667", "", "9667"},
    };
    for (const auto& r : rows) {
        const auto a = parse_metrics_address(r.text);
        EXPECT_EQ(a.host, r.host) << r.text;
        EXPECT_EQ(a.port, r.port) << r.text;
    }
    for (const char* bad : {"", "x", "host:", "1:99999", "1:-5"})
        EXPECT_THROW(parse_metrics_address(bad), std::runtime_error) << bad;
}

// A request line and headers must be whole within the request limit from
// the connection's opening, or it is answered 408 and closed: a client that
// says nothing more, and one that sends a byte now and then (which the
// silence limit alone never ends). A whole request is answered meanwhile.
TEST(monitor_server, a_request_not_whole_in_time_gets_408) {
    monitor_sources sources;
    sources.health = [] { return node_health{true, true, "folder", false}; };
    monitor_limits limits;
    limits.request_seconds = 1;
    limits.timeout_seconds = 60; // far beyond the test: only the request limit ends them
    const monitor_server server({"127.0.0.1", "0"}, sources, limits);
    const int port = std::stoi(server.bound().substr(server.bound().rfind(':') + 1));

    const struct {
        const char* name;
        const char* opening;
        const char* then; // sent every 100 ms until the answer
    } rows[] = {
        {"silent after part of a line", "GET /heal", ""},
        {"a byte now and then", "GET /healthz HTTP/1.1\r\nX-Slow: ", "a"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        test::line_peer slow(test::connect_loopback(port), 30s);
        slow.send(r.opening);
        bool closed = false;
        for (int i = 0; i < 300 && !closed; ++i) {
            try {
                slow.send(r.then);
            } catch (const std::runtime_error&) {
                break; // already shut: what it answered is read below
            }
            closed = slow.closed_within(100ms);
            if (i == 2) {
                test::line_peer quick(test::connect_loopback(port));
                quick.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
                EXPECT_EQ(quick.read_line(), "HTTP/1.1 200 OK");
            }
        }
        EXPECT_EQ(slow.read_to_end().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);
    }
}

// A password check holds one of the port's two threads for as long as its
// hash takes (here until the test lets it end): a second request for the
// page meanwhile is told to come back at once, and /healthz is answered.
TEST(monitor_server, one_password_check_at_a_time_leaves_healthz_answered) {
    std::mutex m;
    std::condition_variable changed;
    int checking = 0;
    bool finish = false;
    monitor_sources sources;
    sources.health = [] { return node_health{true, true, "folder", false}; };
    sources.auth_required = [] { return true; };
    sources.check_user = [&](std::string_view, std::string_view) {
        std::unique_lock lock(m);
        ++checking;
        changed.notify_all();
        changed.wait(lock, [&] { return finish; });
        return true;
    };
    const monitor_server server({"127.0.0.1", "0"}, sources);
    const int port = std::stoi(server.bound().substr(server.bound().rfind(':') + 1));
    const auto let_it_finish = [&] {
        const std::lock_guard lock(m);
        finish = true;
        changed.notify_all();
    };
    struct finish_at_end {
        std::function<void()> f;
        ~finish_at_end() { f(); }
    } guard{let_it_finish};
    const std::string page_request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                     "Authorization: Basic b3BzOndhdGNoIGl0\r\n\r\n";

    test::line_peer first(test::connect_loopback(port), 10s);
    first.send(page_request);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return checking == 1; }));
    }
    test::line_peer second(test::connect_loopback(port), 10s);
    second.send(page_request);
    const std::string busy = second.read_to_end();
    EXPECT_EQ(busy.rfind("HTTP/1.1 503 ", 0), 0u) << busy;
    EXPECT_NE(busy.find("Retry-After: 1\r\n"), std::string::npos) << busy;
    test::line_peer health(test::connect_loopback(port), 10s);
    health.send("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(health.read_line(), "HTTP/1.1 200 OK");

    let_it_finish();
    EXPECT_EQ(first.read_line(), "HTTP/1.1 200 OK");
    const std::lock_guard lock(m);
    EXPECT_EQ(checking, 1);
}

// The port is this process's alone: a second server asking for it is
// refused, as a second node started on one machine with the same --metrics
// would be, while a restart binds it again at once, though the connection
// it closed last still waits out its time.
TEST(monitor_server, its_port_is_refused_to_a_second_server_and_taken_again_on_restart) {
    monitor_sources sources;
    sources.health = [] { return node_health{true, true, "folder", false}; };
    auto first = std::make_unique<monitor_server>(metrics_address{"127.0.0.1", "0"}, sources);
    const std::string port = first->bound().substr(first->bound().rfind(':') + 1);
    EXPECT_EQ(test::http_get(std::stoi(port), "/healthz").status, 200);
    EXPECT_THROW(monitor_server({"127.0.0.1", port}, sources), std::runtime_error);
    first.reset();
    const monitor_server again({"127.0.0.1", port}, sources);
    EXPECT_EQ(test::http_get(std::stoi(port), "/healthz").status, 200);
}

// The dashboard as Grafana imports it (JSON, each panel with an id, a place,
// the chosen Prometheus source and its queries), every query parsed by
// Prometheus' own PromQL parser through `promtool check rules`. Each broken
// dashboard below must fail one of the two steps.
TEST(grafana_dashboard, is_json_and_every_query_parses_as_promql) {
    test::sandbox box;
    const auto check = [&box](const std::filesystem::path& dashboard) {
        const std::filesystem::path rules = box.root() / "dashboard-rules.yml";
        std::filesystem::remove(rules);
        const test::process_result made = test::run_process(
            {"/usr/bin/python3", KESTRANE_DASHBOARD_RULES, dashboard.string(), rules.string()});
        if (made.status != 0) return "dashboard_rules.py: " + made.err;
        const test::process_result parsed =
            test::run_process({"/usr/bin/promtool", "check", "rules", rules.string()});
        if (parsed.status != 0) return "promtool: " + parsed.out + parsed.err;
        return std::string();
    };
    EXPECT_EQ(check(KESTRANE_DASHBOARD), "");

    const std::string source = R"("datasource":{"type":"prometheus","uid":"${datasource}"})";
    const std::string variables = R"("templating":{"list":[{"name":"datasource"}]})";
    const auto panel = [&source](const std::string& expr) {
        return R"({"id":1,"title":"p","gridPos":{"x":0,"y":0,"w":12,"h":8},)" + source +
               R"(,"targets":[{"refId":"A",)" + source + R"(,"expr":")" + expr + R"("}]})";
    };
    const auto dashboard = [&variables](const std::string& panels) {
        return R"({"uid":"u","title":"t",)" + variables + R"(,"panels":[)" + panels + "]}";
    };
    const struct {
        const char* name;
        std::string text;
        const char* fault;
    } broken[] = {
        {"sound", dashboard(panel("sum(rate(kestrane_filings_total[5m]))")), ""},
        {"not JSON", dashboard(panel("x")) + ",", "not JSON"},
        {"a query PromQL cannot parse", dashboard(panel("sum(rate(kestrane_filings_total[5m])")),
         "could not parse expression"},
        {"two panels with one id", dashboard(panel("up") + "," + panel("up")), "not unique"},
        {"an unknown data source variable",
         R"({"uid":"u","title":"t","panels":[)" + panel("up") + "]}",
         "is no variable of the dashboard"},
        {"a panel without a query",
         dashboard(R"({"id":1,"gridPos":{"x":0,"y":0,"w":1,"h":1},)" + source + "}"), "no query"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        const std::string fault = check(box.write(std::string("dashboard.json"), b.text));
        if (*b.fault == '\0')
            EXPECT_EQ(fault, "");
        else
            EXPECT_NE(fault.find(b.fault), std::string::npos) << fault;
    }
}

} // namespace
} // namespace kestrane::monitor
