// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "status_page.h"

#include "utc_time.h"

#include <algorithm>
#include <cstdio>

namespace kestrane::monitor {

namespace {

// Renders the operator's page as one HTML string from a status_view, without reading the store or
// the clock. render_status_page writes the head and then joins the sections in order; each section
// helper returns its own heading followed by a table or a single sentence. Strings taken from the
// view go through html_escape, either directly or inside `cell` and `row`, while tag names,
// classes and labels are literals written as they are. The chart is inline SVG whose columns
// follow the order of per_minute.
constexpr int chart_height = 160;
constexpr int chart_top = 10;
// Leaves room for the peak's label left of the bars. In SVG units, a day of 1440 minutes makes the
// picture 40 + 1440 + 10 = 1490 wide and 10 + 160 + 20 = 190 high.
constexpr int chart_left = 40;

// Goes into the page unescaped. The two fill colours have to agree with the "Blue" and "orange" of
// the sentence above the chart.
const char* const page_style = R"(
body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.6em}
table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}
th{background:#f3f3f3}.ok{color:#176117}.bad{color:#a11;font-weight:bold}
td.num{text-align:right}.muted{color:#666}
svg .accepted{fill:#2b7bb9}svg .refused{fill:#d9822b}svg text{font-size:11px;fill:#555}
)";

// 999 gives "999 ms" and 1500 gives "1.5 s"; there are no minutes, so 61500 gives "61.5 s". The
// buffer holds the longest long long with its unit.
std::string duration_text(long long ms) {
    char text[32];
    if (ms < 1000)
        std::snprintf(text, sizeof text, "%lld ms", ms);
    else
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// 65 seconds give "1 min 05 s". Hours are not split off: 3600 seconds give "60 min 00 s".
std::string remaining_text(std::chrono::seconds s) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(s.count() / 60),
                  static_cast<long long>(s.count() % 60));
    return text;
}

// Only `text` is escaped; `cls` is written as it is, so pass a literal, or null for no class
// attribute.
std::string cell(std::string_view text, const char* cls = nullptr) {
    return std::string("<td") + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" +
           html_escape(text) + "</td>";
}

std::string health_section(const status_view& v) {
    const auto row = [](const char* what, bool good, const std::string& text) {
        return std::string("<tr><th>") + what + "</th><td class=\"" + (good ? "ok" : "bad") +
               "\">" + html_escape(text) + "</td></tr>\n";
    };
    const node_health& h = v.health;
    std::string out = "<h2>Health</h2>\n<table id=\"health\" data-ready=\"";
    out += h.ready() ? "yes" : "no";
    out += "\">\n";
    // reason() names only the first trouble; the rows below show each condition by itself, so a
    // second fault is still visible.
    out += row("Node", h.ready(), h.ready() ? "ready" : "not ready: " + h.reason());
    out += row("Keys", h.keys_loaded, h.keys_loaded ? "loaded" : "not loaded");
    // The inner parentheses matter: + binds tighter than ?:, so without them the detail would be
    // added to "unavailable: " alone and be lost for a reachable store.
    out +=
        row("Store", h.store_ok, (h.store_ok ? "reachable: " : "unavailable: ") + h.store_detail);
    // The flag is inverted for the style, since not draining is the good state.
    out += row("Draining", !h.draining, h.draining ? "yes, the service is stopping" : "no");
    return out + "</table>\n";
}

std::string recent_section(const status_view& v) {
    std::string out = "<h2>Last conversations</h2>\n";
    const auto& recent = v.activity.recent;
    // Tested before the empty list: a failed read also leaves `recent` empty and would otherwise
    // be shown as a day without conversations. Whichever way this function returns, one element
    // carries the id "recent".
    if (!v.activity.unavailable.empty())
        return out + "<p class=\"bad\" id=\"recent\">The store cannot be read: " +
               html_escape(v.activity.unavailable) + "</p>\n";
    if (recent.empty()) return out + "<p class=\"muted\" id=\"recent\">None in the last day.</p>\n";
    out += "<table id=\"recent\">\n<tr><th>Time (UTC)</th><th>Filer</th>"
           "<th>Result</th><th>Reason</th><th>Duration</th></tr>\n";
    for (const auto& r : recent) {
        const bool good = r.result == "accepted" || r.result == "sent";
        out += "<tr class=\"conversation\">" + cell(utc_text(r.time)) + cell(r.filer) +
               cell(r.result, good ? "ok" : "bad") + cell(r.reason) +
               cell(duration_text(r.milliseconds), "num") + "</tr>\n";
    }
    return out + "</table>\n";
}

std::string locks_section(const status_view& v) {
    std::string out = "<h2>Active locks</h2>\n";
    // The locks have their own failure text, apart from the store's, so either list can be shown
    // while the other is unavailable. It is tested before the empty list for the same reason as
    // above.
    if (!v.locks_unavailable.empty())
        return out + "<p class=\"bad\" id=\"locks\">The locks cannot be listed: " +
               html_escape(v.locks_unavailable) + "</p>\n";
    if (v.locks.empty()) return out + "<p class=\"muted\" id=\"locks\">No lock is active.</p>\n";
    out += "<table id=\"locks\">\n<tr><th>Locked</th><th>Ends in</th></tr>\n";
    for (const auto& l : v.locks)
        out += "<tr class=\"lock\">" + cell(l.key) + cell(remaining_text(l.remaining), "num") +
               "</tr>\n";
    return out + "</table>\n";
}

std::string refusals_section(const status_view& v) {
    std::string out = "<h2>Refusals today (UTC)</h2>\n";
    const auto& refusals = v.activity.refusals;
    if (refusals.empty()) return out + "<p class=\"muted\" id=\"refusals\">None today.</p>\n";
    if (v.activity.partial)
        out += "<p class=\"muted\">Counted over the newest conversations only.</p>\n";
    out += "<table id=\"refusals\">\n<tr><th>Reason</th><th>Count</th></tr>\n";
    // The order is kept as read_activity sorted it, most frequent first.
    for (const auto& [reason, count] : refusals)
        out += "<tr class=\"refusal\">" + cell(reason) + cell(std::to_string(count), "num") +
               "</tr>\n";
    return out + "</table>\n";
}

} // namespace

// Both quote characters are replaced too, so the result also fits inside an attribute value. Each
// input character is looked at once, so "a<b&c" becomes "a&lt;b&amp;c"; escaping that result again
// would turn "&lt;" into "&amp;lt;". Other bytes, UTF-8 sequences included, pass unchanged.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Makes two passes over the minutes: the first finds the totals and the busiest minute, which sets
// the scale, and the second draws. Entry i stands for the minute starting at `first` + 60 * i, the
// last one being the minute of `now`, so `now` must be the time the counts were read for.
std::string filings_chart(const std::vector<minute_count>& per_minute, std::time_t now) {
    // Starts at 1 so that a day without filings does not divide by zero below.
    std::uint32_t peak = 1;
    std::uint64_t accepted = 0, refused = 0;
    for (const auto& m : per_minute) {
        peak = std::max(peak, m.accepted + m.refused);
        accepted += m.accepted;
        refused += m.refused;
    }
    const int width = static_cast<int>(per_minute.size());
    // Units of height per request: with a peak of 8 this is 160 / 8 = 20, and the busiest minute
    // fills the chart's height.
    const double scale = static_cast<double>(chart_height) / peak;
    // SVG's y grows downwards, so the bottom line lies at 10 + 160 = 170 and bars are placed by
    // subtracting from it.
    const int base = chart_top + chart_height;
    std::string out =
        "<svg id=\"filings-chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
        std::to_string(chart_left + width + 10) + " " + std::to_string(base + 20) +
        "\" width=\"100%\" role=\"img\" data-accepted=\"" + std::to_string(accepted) +
        "\" data-refused=\"" + std::to_string(refused) + "\" data-peak=\"" + std::to_string(peak) +
        "\">\n";
    out += "<title>Filings per minute, last 24 hours: " + std::to_string(accepted) + " accepted, " +
           std::to_string(refused) + " refused</title>\n";
    // The frame, the peak on the left, and a time mark every three hours.
    out += "<line x1=\"" + std::to_string(chart_left) + "\" y1=\"" + std::to_string(base) +
           "\" x2=\"" + std::to_string(chart_left + width) + "\" y2=\"" + std::to_string(base) +
           "\" stroke=\"#888\"/>\n";
    out += "<text x=\"0\" y=\"" + std::to_string(chart_top + 10) + "\">" + std::to_string(peak) +
           "/min</text>\n";
    const std::time_t first = (now / 60 - (width - 1)) * 60;
    for (int i = 0; i < width; ++i) {
        const std::time_t t = first + 60 * i;
        // Counts minutes since the epoch, so the marks fall on 00:00, 03:00 and so on in UTC
        // whatever the time of `now`. A full day always has 1440 / 180 = 8 of them.
        if (t / 60 % 180 == 0)
            out += "<text x=\"" + std::to_string(chart_left + i - 14) + "\" y=\"" +
                   std::to_string(base + 15) + "\">" + utc_text(t, "%H:%M") + "</text>\n";
    }
    for (int i = 0; i < width; ++i) {
        const minute_count& m = per_minute[static_cast<std::size_t>(i)];
        if (m.accepted + m.refused == 0) continue;
        const int x = chart_left + i;
        // Each part is rounded to the nearest unit by itself, so a stack can come out one unit
        // over the height: at a peak of 64 the scale is 2.5, and 1 accepted with 63 refused give 3
        // + 158 = 161. The space of chart_top takes that up.
        const int a = static_cast<int>(m.accepted * scale + 0.5);
        const int r = static_cast<int>(m.refused * scale + 0.5);
        const std::time_t t = first + 60 * i;
        out += "<g class=\"minute\" data-minute=\"" + utc_text(t, "%H:%M") + "\" data-accepted=\"" +
               std::to_string(m.accepted) + "\" data-refused=\"" + std::to_string(m.refused) +
               "\"><title>" + utc_text(t, "%H:%M") + " UTC: " + std::to_string(m.accepted) +
               " accepted, " + std::to_string(m.refused) + " refused</title>";
        // Above a peak of 320 a single request rounds to 0 units and gets no rectangle, but its
        // group still carries the counts and the title.
        if (a > 0)
            out += "<rect class=\"accepted\" x=\"" + std::to_string(x) + "\" y=\"" +
                   std::to_string(base - a) + "\" width=\"1\" height=\"" + std::to_string(a) +
                   "\"/>";
        // Stacked on the accepted bar. At a peak of 8, 5 accepted and 3 refused are 100 and 60
        // units high: the first starts at y = 170 - 100 = 70, the second at 170 - 100 - 60 = 10,
        // the top of the chart.
        if (r > 0)
            out += "<rect class=\"refused\" x=\"" + std::to_string(x) + "\" y=\"" +
                   std::to_string(base - a - r) + "\" width=\"1\" height=\"" + std::to_string(r) +
                   "\"/>";
        out += "</g>\n";
    }
    return out + "</svg>\n";
}

std::string render_status_page(const status_view& v) {
    // The refresh interval of 30 is repeated in words in the "As of" line; change both together.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<meta http-equiv=\"refresh\" content=\"30\">\n"
                      "<meta name=\"viewport\" content=\"width=device-width\">\n"
                      "<title>Kestrane service: " +
                      html_escape(v.node) + "</title>\n<style>" + page_style +
                      "</style>\n</head>\n<body>\n";
    out += "<h1>Kestrane service <span id=\"node\">" + html_escape(v.node) + "</span></h1>\n";
    out += "<p class=\"muted\">As of " + utc_text(v.now) +
           "; the page reloads itself every 30 seconds.</p>\n";
    out += health_section(v);
    out += "<h2>Filings per minute, last 24 hours (UTC)</h2>\n<p><span class=\"muted\">"
           "Blue: accepted filings; orange: refused or failed requests.</span></p>\n";
    // After a failed read per_minute still holds a day of zeros, so the chart is drawn empty and
    // the next section gives the reason.
    out += filings_chart(v.activity.per_minute, v.now);
    out += recent_section(v);
    out += locks_section(v);
    out += refusals_section(v);
    out += "<p class=\"muted\">Metrics for Prometheus at <a href=\"/metrics\">/metrics</a>, "
           "health for the balancer at <a href=\"/healthz\">/healthz</a>.</p>\n";
    return out + "</body>\n</html>\n";
}

} // namespace kestrane::monitor
