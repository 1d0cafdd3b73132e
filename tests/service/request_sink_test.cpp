// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// request_sink while a header's verdict is still to come (the password hash
// runs beside the decryption): the body waits in memory, bounded, and
// reaches the store only once the filer is admitted, whole and in order.
#include "request_sink.h"

#include <gtest/gtest.h>

namespace kestrane::test {
namespace {

// An inbox entry that keeps what it was given.
struct kept_filing : service::filing_upload {
    explicit kept_filing(std::string& into) : into_(into) {}
    const std::string& receipt() const override { return receipt_; }
    bool write(const char* data, std::size_t size) override {
        into_.append(data, size);
        return true;
    }
    service::commit_outcome commit(const service::filing_identity&, const std::string&,
                                   const service::known_receipt&) override {
        return {};
    }
    std::string& into_;
    std::string receipt_ = "R1";
};

const std::string header = "Entity: IRS1\r\nFilerID: F100\r\nFilerPassword: pw\r\n\r\n";

// A sink whose header verdict comes when the test says, through `verdict`
// (empty: admitted); `ready` tells whether it has come.
struct waiting_sink {
    explicit waiting_sink(std::size_t waiting) {
        service::sink_limits limits;
        limits.waiting = waiting;
        sink = std::make_unique<service::request_sink>(
            [this](const service::request_header&) {
                return service::admission(
                    [this] {
                        ++settled;
                        return verdict;
                    },
                    [this] { return ready; });
            },
            [this] {
                ++entries;
                return std::make_unique<kept_filing>(stored);
            },
            [] { return std::size_t{1} << 30; }, limits);
    }
    std::string verdict;
    bool ready = false;
    int settled = 0;
    int entries = 0;
    std::string stored;
    std::unique_ptr<service::request_sink> sink;
};

TEST(request_sink, the_body_waits_in_memory_until_the_filer_is_admitted) {
    struct row {
        const char* name;
        std::string verdict;
        bool ready_early; // the verdict came while the body was on its way
    };
    const std::string body(2500, 'f');
    for (const row& r :
         {row{"admitted at the end", "", false}, row{"admitted while the body comes", "", true},
          row{"refused at the end", "unknown filer or wrong password", false}}) {
        SCOPED_TRACE(r.name);
        waiting_sink w(4096);
        w.verdict = r.verdict;
        EXPECT_TRUE(w.sink->write((header + body.substr(0, 1000)).data(), header.size() + 1000));
        EXPECT_EQ(w.entries, 0) << "an entry before the verdict";
        w.ready = r.ready_early;
        EXPECT_TRUE(w.sink->write(body.data() + 1000, 1500));
        EXPECT_EQ(w.entries, r.ready_early ? 1 : 0);
        EXPECT_TRUE(w.sink->write("\r\n\r\n", 4));
        const bool finished = w.sink->finish_filing();
        EXPECT_EQ(w.settled, 1);
        EXPECT_EQ(finished, r.verdict.empty());
        EXPECT_EQ(w.sink->error(), r.verdict);
        EXPECT_EQ(w.entries, r.verdict.empty() ? 1 : 0);
        EXPECT_EQ(w.stored, r.verdict.empty() ? body + "\r\n" : "");
    }
}

TEST(request_sink, a_full_buffer_waits_for_the_verdict) {
    waiting_sink w(1000);
    const std::string body(999, 'f');
    EXPECT_TRUE(w.sink->write((header + body).data(), header.size() + body.size()));
    EXPECT_EQ(w.settled, 0);
    // One byte beyond what may wait: the verdict is awaited, then the lot
    // goes to the store.
    EXPECT_TRUE(w.sink->write("\r\n\r\n", 4));
    EXPECT_EQ(w.settled, 1);
    EXPECT_EQ(w.entries, 1);
    EXPECT_TRUE(w.sink->finish_filing());
    EXPECT_EQ(w.stored, body + "\r\n");

    // Refused there, the decryption stops.
    waiting_sink refused(1000);
    refused.verdict = "too many attempts, try again in 840 s";
    EXPECT_TRUE(refused.sink->write((header + body).data(), header.size() + body.size()));
    EXPECT_FALSE(refused.sink->write("\r\n", 2));
    EXPECT_EQ(refused.entries, 0);
    EXPECT_EQ(refused.sink->error(), refused.verdict);
}

TEST(request_sink, a_verdict_still_to_come_is_awaited_before_the_sink_goes) {
    // The check reads the header's password, which the sink wipes as it goes.
    waiting_sink w(4096);
    EXPECT_TRUE(w.sink->write(header.data(), header.size()));
    EXPECT_EQ(w.settled, 0);
    w.sink.reset();
    EXPECT_EQ(w.settled, 1);
    EXPECT_EQ(w.entries, 0);
}

} // namespace
} // namespace kestrane::test
