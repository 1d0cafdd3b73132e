// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The status page in a real browser: headless Chromium, with JavaScript off,
// loads it from a running service after a few conversations and takes a
// screenshot; the page's DOM as the browser built it must hold the rows,
// the locks and the chart, and what filers sent must stay text.
#include "monitor_fixture.h"
#include "process.h"

#include <regex>

namespace kestrane::test {
namespace {

const char* const browser = "/usr/bin/chromium";

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(monitor_test, status_page_in_headless_chromium) {
    ASSERT_TRUE(fs::exists(browser)) << "no " << browser << ": scripts/setup.sh installs chromium";
    start();
    ASSERT_EQ(converse(filing_port, upload_request("IRS1", "F100", password, "one\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    ASSERT_EQ(converse(filing_port, upload_request("ST2", "F100", password, "two\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
    // A filer id that is markup: refused, and on the page only as text.
    EXPECT_EQ(converse(filing_port, upload_request("IRS1", "F<b>X</b>", password, "x\r\n")),
              "REFUSED: unknown filer or wrong password");
    // Five wrong passwords lock the filer id at the address they came from.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(
            converse(filing_port, upload_request("IRS1", "F9", "guess", "x\r\n"), "127.0.0.3"),
            "REFUSED: unknown filer or wrong password");
    ASSERT_TRUE(wait_for_text(dir / "service.log", "F9"));
    // The last conversation is counted just after its verdict.
    ASSERT_TRUE(reaches(metrics_port, "kestrane_filings_total{result=\"refused\"}", 6));
    EXPECT_TRUE(reaches(metrics_port, "kestrane_locks_active", 1));

    // The page as the browser builds it with JavaScript off, and what it
    // shows: through the DevTools protocol, since Chromium's own
    // --dump-dom and --screenshot need scripts on.
    const std::string url = "http://127.0.0.1:" + std::to_string(metrics_port) + "/";
    const fs::path shot = box.root() / "status-page.png";
    const process_result loaded =
        run_process({"/usr/bin/python3", KESTRANE_CDP_PAGE, browser,
                     (box.root() / "profile").string(), url, shot.string()});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    ASSERT_TRUE(fs::exists(shot));
    EXPECT_GT(fs::file_size(shot), 10000u) << "an empty screenshot";
    const std::string& dom = loaded.out;

    EXPECT_NE(dom.find("<table id=\"health\" data-ready=\"yes\">"), std::string::npos) << dom;
    EXPECT_EQ(count(dom, "<tr class=\"conversation\">"), 8u);
    EXPECT_EQ(count(dom, "<tr class=\"lock\">"), 1u);
    EXPECT_NE(dom.find("<td>filer-at-address filer F9 address 127.0.0.3</td>"), std::string::npos);
    EXPECT_NE(dom.find("<td>unknown filer or wrong password</td><td class=\"num\">6</td>"),
              std::string::npos);
    // Markup from a filer is text in the DOM, never an element.
    EXPECT_NE(dom.find("<td>F&lt;b&gt;X&lt;/b&gt;</td>"), std::string::npos);
    EXPECT_EQ(dom.find("<b>X</b>"), std::string::npos);
    // No password ever reaches the page.
    EXPECT_EQ(dom.find(password), std::string::npos);
    EXPECT_EQ(dom.find("guess"), std::string::npos);
    EXPECT_EQ(dom.find("<script"), std::string::npos);

    // The chart: all eight filings within the last minute or two.
    std::smatch totals;
    ASSERT_TRUE(std::regex_search(
        dom, totals,
        std::regex(
            "<svg id=\"filings-chart\"[^>]* data-accepted=\"(\\d+)\" data-refused=\"(\\d+)\"")))
        << dom;
    EXPECT_EQ(totals[1], "2");
    EXPECT_EQ(totals[2], "6");
    const std::size_t minutes = count(dom, "<g class=\"minute\"");
    EXPECT_GE(minutes, 1u);
    EXPECT_LE(minutes, 2u);
    EXPECT_GE(count(dom, "<rect class=\"accepted\""), 1u);
    EXPECT_GE(count(dom, "<rect class=\"refused\""), 1u);
}

} // namespace
} // namespace kestrane::test
