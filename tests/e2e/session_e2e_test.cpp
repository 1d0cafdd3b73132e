// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Sessions against a live kestrane-service: many transfers at once on many
// threads of one host, each session with its own records, hooks and cancel,
// and two host processes sharing one keyring folder. Run under
// ThreadSanitizer by scripts/test.sh as well.
#include "api/entry_points.h"
#include "base/reporting.h"
#include "base/session.h"
#include "e2e_fixture.h"
#include "process.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace kestrane;
using namespace kestrane::test;

// One host thread's session and what its hooks heard.
struct filer_thread {
    int index = 0;
    kestrane_session* session = nullptr;
    std::vector<std::string> transcript;
    std::vector<std::int64_t> progress;
    // Set for the one thread that has a transfer cancelled from outside.
    std::function<void(const std::string&)> on_line;

    static void heard(void* user, const char* text) {
        auto* self = static_cast<filer_thread*>(user);
        self->transcript.emplace_back(text);
        if (self->on_line) self->on_line(text);
    }
    static void counted(void* user, std::int64_t count) {
        static_cast<filer_thread*>(user)->progress.push_back(count);
    }
};

std::string filing_text(int thread, int number) {
    std::string text = "<FILING>\r\nfiler thread " + std::to_string(thread) + " filing " +
                       std::to_string(number) + "\r\n";
    for (int line = 0; line < 40; ++line) text += "line " + std::to_string(line) + " of it\r\n";
    return text;
}

// The receipts of "Server response : ACCEPTED <receipt>" lines, in order.
std::vector<std::string> receipts_in(const std::vector<std::string>& transcript) {
    const std::string prefix = "    Server response : ACCEPTED ";
    std::vector<std::string> out;
    for (const auto& line : transcript)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

int count_lines(const std::vector<std::string>& transcript, const std::string& line) {
    return static_cast<int>(std::count(transcript.begin(), transcript.end(), line));
}

class sessions : public e2e_test {
  protected:
    // A session set up as a host would: its own records filled in place.
    kestrane_session* new_session(const std::string& host) {
        kestrane_session* s = kestrane_session_new();
        EXPECT_NE(s, nullptr);
        kestrane_ini* ini = kestrane_session_ini(s);
        ini->Comm_Method = KESTRANE_METHOD_TCPIP;
        kestrane_session_set_parameter(s, TCPHOST, host.c_str());
        kestrane_session_set_parameter(s, AGENCYID, e2e_agency.c_str());
        kestrane_session_set_parameter(s, FILERID, e2e_filer.c_str());
        copy_text(ini->TCPHost_dnld, host.c_str());
        copy_text(ini->Entity_dnld, e2e_agency.c_str());
        *kestrane_session_pgpkm(s) = PGPKM; // the fixture's keyrings
        return s;
    }
};

TEST_F(sessions, eight_threads_file_every_filing_once_each_hearing_only_its_own_lines) {
    constexpr int threads = 8;
    constexpr int filings = 25;
    const std::string host = service->serve_tcp("127.0.0.1:0", {"--max-per-address", "16"});
    std::ofstream(service->outbox() / "notice.txt", std::ios::binary) << "published notice\n";

    std::vector<filer_thread> filers(threads);
    for (int t = 0; t < threads; ++t) {
        filers[t].index = t;
        filers[t].session = new_session(host);
        kestrane_session_set_message_hook(filers[t].session, filer_thread::heard, &filers[t]);
        kestrane_session_set_progress_hook(filers[t].session, filer_thread::counted, &filers[t]);
    }

    // Thread 2's tenth upload is stopped from another thread once it starts
    // reading the service key: its hook waits until the cancel is in, so the
    // cancel lands inside that transfer and nowhere else.
    std::mutex cancel_guard;
    std::condition_variable cancel_signal;
    bool cancel_wanted = false, cancel_sent = false;
    std::atomic<bool> arm_cancel{false};
    filers[2].on_line = [&](const std::string& line) {
        if (line != "    Receiving server public key" || !arm_cancel.exchange(false)) return;
        std::unique_lock<std::mutex> hold(cancel_guard);
        cancel_wanted = true;
        cancel_signal.notify_all();
        ASSERT_TRUE(cancel_signal.wait_for(hold, std::chrono::seconds(30), [&] {
            return cancel_sent;
        })) << "the cancelling thread never cancelled";
    };
    std::thread canceller([&] {
        std::unique_lock<std::mutex> hold(cancel_guard);
        if (!cancel_signal.wait_for(hold, std::chrono::seconds(120), [&] { return cancel_wanted; }))
            return;
        kestrane_session_cancel(filers[2].session);
        cancel_sent = true;
        cancel_signal.notify_all();
    });

    std::vector<std::vector<int16_t>> results(threads);
    std::vector<std::string> downloaded(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            filer_thread& me = filers[t];
            for (int n = 0; n < filings; ++n) {
                const fs::path filing = sb().root() / ("t" + std::to_string(t)) /
                                        ("filing-" + std::to_string(n) + ".pdp");
                fs::create_directories(filing.parent_path());
                std::ofstream(filing, std::ios::binary) << filing_text(t, n);
                if (t == 2 && n == 9) {
                    arm_cancel = true;
                    kestrane_session_set_parameter(me.session, FILERPASSWD, e2e_password.c_str());
                    results[t].push_back(kestrane_session_upload(me.session, filing.c_str(), 0));
                }
                kestrane_session_set_parameter(me.session, FILERPASSWD, e2e_password.c_str());
                results[t].push_back(kestrane_session_upload(me.session, filing.c_str(), 1));
                if (t < 2 && n == filings / 2) {
                    const fs::path local = sb().root() / ("t" + std::to_string(t)) / "notice.txt";
                    results[t].push_back(
                        kestrane_session_download(me.session, "notice.txt", local.c_str()));
                    downloaded[t] = read_file(local);
                }
            }
        });
    }
    for (auto& thread : running) thread.join();
    {
        const std::lock_guard<std::mutex> hold(cancel_guard);
        cancel_wanted = true; // lets the canceller end if the cancel never came
        cancel_signal.notify_all();
    }
    canceller.join();
    EXPECT_TRUE(cancel_sent);

    // Every filing of every thread stored once: the stored texts are exactly
    // the 200 that were sent.
    std::multiset<std::string> stored;
    for (const auto& entry : fs::directory_iterator(service->inbox()))
        if (entry.path().extension() == ".pdp") stored.insert(read_file(entry.path()));
    std::multiset<std::string> sent;
    for (int t = 0; t < threads; ++t)
        for (int n = 0; n < filings; ++n) sent.insert(filing_text(t, n));
    EXPECT_EQ(stored.size(), sent.size());
    EXPECT_TRUE(stored == sent) << "a filing is missing or stored twice";

    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const filer_thread& me = filers[t];
        const bool cancels = t == 2, downloads = t < 2;
        std::vector<int16_t> expected(filings + (downloads ? 1 : 0) + (cancels ? 1 : 0),
                                      KESTRANE_DONE);
        if (cancels) expected[9] = KESTRANE_STOPPED;
        EXPECT_EQ(results[t], expected);
        if (downloads) {
            EXPECT_EQ(downloaded[t], "published notice\n");
        }
        // Its own lines only: one "Using" per transfer it ran, "Cancelled"
        // only where it was cancelled, and each receipt it heard is the
        // receipt of one of its own filings.
        EXPECT_EQ(count_lines(me.transcript, "    Using TCP/IP"),
                  static_cast<int>(expected.size()));
        EXPECT_EQ(count_lines(me.transcript, "    Cancelled by the user"), cancels ? 1 : 0);
        const auto receipts = receipts_in(me.transcript);
        EXPECT_EQ(receipts.size(), static_cast<size_t>(filings));
        std::set<std::string> own;
        for (int n = 0; n < filings; ++n) own.insert(filing_text(t, n));
        for (const auto& receipt : receipts) {
            const auto text = service->stored_filing("ACCEPTED " + receipt);
            ASSERT_TRUE(text) << receipt;
            EXPECT_EQ(own.count(*text), 1u) << "receipt " << receipt << " is another thread's";
        }
        EXPECT_FALSE(me.progress.empty());
        EXPECT_EQ(me.progress.back(), -1);
        kestrane_session_free(filers[t].session);
    }
    // The first transfers raced to make the local key pair: one was made.
    EXPECT_EQ(fingerprints_in(PGPKM.pvtring).size(), 1u);

    // Each accepted upload's signed receipt repeats a request identifier of
    // its own: no two transfers, on one thread or on two, shared one.
    std::vector<std::string> request_ids;
    const int rows = kestrane_session_journal_list(
        nullptr, nullptr, "accepted", nullptr, 0,
        [](void* context, const kestrane_journal_entry* entry) {
            if (std::strcmp(entry->direction, "upload") != 0) return 0;
            const std::string receipt = entry->receipt != nullptr ? entry->receipt : "";
            const auto at = receipt.find("\nRequestID: ");
            static_cast<std::vector<std::string>*>(context)->push_back(
                at == std::string::npos ? "" : receipt.substr(at, receipt.find('\n', at + 1) - at));
            return 0;
        },
        &request_ids);
    EXPECT_EQ(rows, threads * filings + 2); // and the two downloads
    EXPECT_EQ(request_ids.size(), static_cast<size_t>(threads * filings));
    const std::set<std::string> distinct(request_ids.begin(), request_ids.end());
    EXPECT_EQ(distinct.size(), request_ids.size()) << "a request identifier was used twice";
    EXPECT_EQ(distinct.count(""), 0u) << "an accepted upload's receipt names no request";
}

// A session with keyrings of its own prepares them itself, though a session
// of the process prepared its keyrings before: its folder gets a key pair of
// its own and the authority's key, and its filing is filed.
TEST_F(sessions, a_session_with_keyrings_of_its_own_prepares_them) {
    const std::string host = service->serve_tcp("127.0.0.1:0");
    const fs::path own = sb().root() / "own-rings";
    kestrane_session* const made[] = {new_session(host), new_session(host)};
    copy_text(kestrane_session_pgpkm(made[1])->pubring, (own / "pubring.pgp").c_str());
    copy_text(kestrane_session_pgpkm(made[1])->pvtring, (own / "secring.pgp").c_str());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("session " + std::to_string(i));
        const auto filing = sb().write("own" + std::to_string(i) + ".pdp", filing_text(300, i));
        kestrane_session_set_parameter(made[i], FILERPASSWD, e2e_password.c_str());
        EXPECT_EQ(kestrane_session_upload(made[i], filing.c_str(), 0), KESTRANE_DONE);
    }
    EXPECT_EQ(fingerprints_in(own / "secring.pgp").size(), 1u);
    EXPECT_NE(fingerprints_in(own / "secring.pgp"), fingerprints_in(PGPKM.pvtring));
    for (kestrane_session* s : made) kestrane_session_free(s);
}

// Two host processes of eight threads each, on one keyring folder that has
// no key pair yet: every filing is filed and one key pair made, whichever
// thread of whichever process came first.
TEST_F(sessions, two_processes_of_eight_threads_on_one_keyring_folder_make_one_key_pair) {
    constexpr int per_process = 24; // three filings for each of the eight threads
    const std::string host = service->serve_tcp("127.0.0.1:0", {"--max-per-address", "32"});
    const fs::path home = sb().root() / "shared-home";
    fs::create_directories(home);
    std::vector<std::vector<std::string>> commands(2);
    for (int p = 0; p < 2; ++p) {
        commands[p] = {KESTRANE_PARALLEL_UPLOAD, host, e2e_agency, e2e_filer, "8"};
        for (int n = 0; n < per_process; ++n) {
            const auto filing =
                sb().write("p" + std::to_string(p) + "/f" + std::to_string(n) + ".pdp",
                           filing_text(100 + p, n));
            commands[p].push_back(filing.string());
        }
    }
    const std::vector<std::string> env{"KESTRANE_HOME=" + home.string(),
                                       "KESTRANE_FILER_PASSWORD=" + e2e_password};
    std::vector<process_result> results(2);
    std::vector<std::thread> hosts;
    for (int p = 0; p < 2; ++p)
        hosts.emplace_back([&, p] { results[p] = run_process(commands[p], env); });
    for (auto& h : hosts) h.join();
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE("process " + std::to_string(p));
        EXPECT_EQ(results[p].status, 0) << results[p].out << results[p].err;
        EXPECT_EQ(std::count(results[p].out.begin(), results[p].out.end(), '\n'), per_process)
            << results[p].out;
        EXPECT_EQ(results[p].out.find("not filed"), std::string::npos) << results[p].out;
    }
    int stored = 0;
    for (const auto& entry : fs::directory_iterator(service->inbox()))
        stored += entry.path().extension() == ".pdp";
    EXPECT_EQ(stored, 2 * per_process);
    EXPECT_EQ(fingerprints_in(home / "secring.pgp").size(), 1u);
}

// The records' hook has the count cut to 32 bits, as it always had; the
// session's hook gets the count whole, past 4 GiB. The byte count comes from
// the reporting seam every connection reports through, so no 4 GiB move.
TEST_F(sessions, a_progress_count_past_4_gib_reaches_the_session_hook_whole) {
    kestrane_session* s = kestrane_session_new();
    ASSERT_NE(s, nullptr);
    filer_thread heard;
    kestrane_session_set_progress_hook(s, filer_thread::counted, &heard);
    static std::vector<std::string> texts;
    texts.clear();
    kestrane_session_ini(s)->progress_callback = [](const char* text) {
        texts.emplace_back(text != nullptr ? text : "<end>");
    };
    const std::int64_t past_4_gib = (std::int64_t{5} << 30) + 7; // 5 GiB + 7
    {
        const transfer_scope running(api::state_of(s), false);
        report_progress(past_4_gib);
        report_progress(-1);
    }
    EXPECT_EQ(heard.progress, (std::vector<std::int64_t>{past_4_gib, -1}));
    EXPECT_EQ(texts, (std::vector<std::string>{"1073741831", "<end>"}));
    // The default session's hooks heard nothing of it.
    EXPECT_TRUE(captured::progress.empty());
    kestrane_session_free(s);
}

} // namespace
