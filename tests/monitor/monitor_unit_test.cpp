// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The monitor's parts on their own: how a conversation's result is counted,
// what the activity log keeps and forgets, how a histogram is written, and
// the --metrics address.
#include "monitor/activity_log.h"
#include "monitor/conversation_outcome.h"
#include "monitor/metrics_registry.h"
#include "monitor/monitor_server.h"
#include "monitor/status_page.h"

#include <gtest/gtest.h>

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
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.result);
        const conversation_outcome o = classify(r.request, r.result);
        EXPECT_EQ(o.result, r.counted);
        EXPECT_EQ(o.reason, r.reason);
        EXPECT_EQ(o.store_error, r.store_error);
    }
    // Every reason a rule gives is a listed label value.
    for (const char* text : {"too many attempts, try again later", "replayed request",
                             "the request expands to more than 200 times its size", "no such file",
                             "the request is not encrypted"}) {
        const auto o = classify("upload", std::string("refused: ") + text);
        EXPECT_NE(o.reason, "other") << text;
        EXPECT_NE(std::find(refusal_reasons().begin(), refusal_reasons().end(), o.reason),
                  refusal_reasons().end());
    }
}

conversation_record at(wall_clock::time_point t, const char* result, const char* reason = "") {
    return {t, "F1", "192.0.2.1", "upload", result, reason, 5ms};
}

TEST(activity_log, keeps_the_last_fifty_and_the_last_day_by_minute) {
    activity_log log;
    // Midday, so that every record below falls on the same UTC day.
    const auto noon = wall_clock::time_point(std::chrono::hours(24 * 20000 + 12));
    log.record(at(noon - 25h, "accepted")); // more than a day ago
    log.record(at(noon - 23h, "accepted"));
    for (int i = 0; i < 60; ++i) log.record(at(noon - 1min, i % 3 ? "accepted" : "refused", "x"));
    log.record(at(noon, "dropped"));

    const auto recent = log.recent(100);
    ASSERT_EQ(recent.size(), activity_log::kept_records);
    EXPECT_EQ(recent.front().result, "dropped");

    const auto minutes = log.filings_per_minute(noon);
    ASSERT_EQ(minutes.size(), minutes_per_day);
    EXPECT_EQ(minutes.back().accepted + minutes.back().refused, 0u); // a drop is no filing
    EXPECT_EQ(minutes[minutes_per_day - 2].accepted, 40u);
    EXPECT_EQ(minutes[minutes_per_day - 2].refused, 20u);
    EXPECT_EQ(minutes[minutes_per_day - 1 - 23 * 60].accepted, 1u);
    std::uint32_t total = 0;
    for (const auto& m : minutes) total += m.accepted + m.refused;
    EXPECT_EQ(total, 61u) << "the filing of 25 hours ago still counted";
    // A slot of the ring reused a day later reads only its new minute.
    EXPECT_EQ(log.filings_per_minute(noon + 24h)[minutes_per_day - 2].accepted, 0u);
}

TEST(activity_log, refusals_are_counted_for_the_day_and_start_again_the_next) {
    activity_log log;
    const auto noon = wall_clock::time_point(std::chrono::hours(24 * 20000 + 12));
    for (int i = 0; i < 3; ++i) log.record(at(noon, "refused", "agency not served here"));
    log.record(at(noon, "refused", "replayed request"));
    log.record(at(noon, "accepted"));
    const auto today = log.refusals_today(noon);
    ASSERT_EQ(today.size(), 2u);
    EXPECT_EQ(today[0], (std::pair<std::string, std::uint64_t>{"agency not served here", 3}));
    EXPECT_TRUE(log.refusals_today(noon + 13h).empty());
    log.record(at(noon + 13h, "refused", "replayed request"));
    EXPECT_EQ(log.refusals_today(noon + 13h).size(), 1u);

    // Endless distinct texts share one row once the day holds enough.
    for (std::size_t i = 0; i < activity_log::max_reasons + 50; ++i)
        log.record(at(noon + 13h, "refused", ("reason " + std::to_string(i)).c_str()));
    EXPECT_EQ(log.refusals_today(noon + 13h).size(), activity_log::max_reasons + 1);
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
    v.now = wall_clock::now();
    v.per_minute.resize(minutes_per_day);
    v.recent.push_back({v.now, "<i>F</i>", "-", "upload", "refused", "<script>", 1ms});
    v.locks.push_back({"filer <u>", 90s});
    v.refusals.push_back({"<s>", 1});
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

} // namespace
} // namespace kestrane::monitor
