// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Two nodes of one service (the second a copy of the first's folder) on one
// PostgreSQL database, behind a real HAProxy that passes each filer's
// address in a PROXY header. 200 filers from 200 addresses file at once;
// half way node 1 is killed and started again. Every filer ends with a
// receipt, every filing is stored once and reads back as sent, sending ten
// again returns their first receipts, and each node's log names the filers.
#include "balancer.h"
#include "service_fixture.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace kestrane::test {
namespace {

constexpr int filer_count = 200;

std::string filer_id(int i) {
    return "F" + std::to_string(1000 + i);
}

std::string filer_address(int i) {
    return "127.0.0." + std::to_string(10 + i);
}

std::string filing_of(int i) {
    return "Return of " + filer_id(i) + "\r\nline two\r\n\r\nlast line " + std::to_string(i) +
           "\r\n";
}

// One filer's upload through the balancer; a line cut by a dying node (or
// closed by a node with too many waiting) is sent again, freshly encrypted,
// as a client's retry does, for up to a minute. The verdict, or the last
// failure.
std::string file_through(int port, int i, pgp_client& client, int& tries) {
    std::string last;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (tries = 1; std::chrono::steady_clock::now() < give_up; ++tries) {
        if (tries > 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        try {
            line_peer peer(connect_loopback(port, filer_address(i).c_str()));
            const greeting g = read_greeting(peer);
            client.import(g.key_block);
            peer.send(wire_form(client.encrypt_to(
                service_user, upload_request("IRS1", filer_id(i), password, filing_of(i)))));
            last = peer.read_line();
            if (last.rfind("ACCEPTED ", 0) == 0) return last;
        } catch (const std::exception& e) {
            last = e.what();
        }
    }
    return last;
}

class cluster_test : public service_test {};

TEST_F(cluster_test, two_nodes_behind_haproxy_store_every_filing_once_across_a_killed_node) {
    ASSERT_TRUE(on_postgres());
    if (haproxy_program().empty()) {
        ASSERT_EQ(std::getenv("CI"), nullptr)
            << "HAProxy is needed in CI (apt-get install haproxy)";
        GTEST_SKIP() << "HAProxy is not installed: scripts/setup.sh installs it";
    }
    // 200 filers with one password: the hash of F100 under each id.
    ASSERT_FALSE(run_sql(store_uri, "INSERT INTO filers SELECT 'F' || (1000 + g), hash"
                                    " FROM filers, generate_series(0, " +
                                        std::to_string(filer_count - 1) +
                                        ") g WHERE filer_id = 'F100'"));
    // A node is a copy of the service folder.
    const fs::path dir2 = box.root() / "svc2";
    fs::copy(dir, dir2, fs::copy_options::recursive);
    auto node = [&](const fs::path& folder, int port) {
        return std::make_unique<service_process>(std::vector<std::string>{
            "serve", folder.string(), "--listen", "127.0.0.1:" + std::to_string(port),
            "--proxy-from", "127.0.0.1", "--max-clients", "8"});
    };
    // Ports the nodes took themselves: one found free beforehand may be taken
    // by another test before the node comes to listen there.
    auto node1 = node(dir, 0);
    auto node2 = node(dir2, 0);
    const int port1 = node1->port(), port2 = node2->port();
    haproxy_process balancer(box.root(), free_port(), {port1, port2});

    std::vector<std::string> verdicts(filer_count);
    std::atomic<int> next{0}, accepted{0}, retried{0};
    std::mutex m;
    std::condition_variable half_way;
    auto filer_thread = [&] {
        pgp_client client;
        for (int i = next++; i < filer_count; i = next++) {
            int tries = 0;
            verdicts[i] = file_through(balancer.port(), i, client, tries);
            if (tries > 1) ++retried;
            if (++accepted == filer_count / 2) half_way.notify_all();
        }
    };
    std::vector<std::thread> filers;
    for (int t = 0; t < 16; ++t) filers.emplace_back(filer_thread);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(half_way.wait_for(lock, 120s, [&] { return accepted >= filer_count / 2; }))
            << "half the filers were not through within 120 s";
    }
    node1->kill_now();
    node1 = node(dir, port1);
    for (auto& t : filers) t.join();
    // Sixteen filers at once over two nodes: some were in the middle of a
    // conversation with node 1 when it died, and filed again.
    EXPECT_GT(retried.load(), 0) << "node 1 held no conversation when it was killed";

    std::map<std::string, int> receipt_of_filer;
    for (int i = 0; i < filer_count; ++i) {
        ASSERT_EQ(verdicts[i].rfind("ACCEPTED ", 0), 0u) << filer_id(i) << ": " << verdicts[i];
        receipt_of_filer[verdicts[i].substr(9)] = i;
    }
    EXPECT_EQ(receipt_of_filer.size(), std::size_t{filer_count}) << "two filers, one receipt";

    // Stored once each, and as sent.
    std::string listing;
    ASSERT_EQ(command({"inbox", "--json"}, {}, &listing), 0);
    std::set<std::string> listed;
    for (auto at = listing.find("\"receipt\": \""); at != std::string::npos;
         at = listing.find("\"receipt\": \"", at + 1)) {
        const auto start = at + 12;
        listed.insert(listing.substr(start, listing.find('"', start) - start));
    }
    EXPECT_EQ(listed.size(), std::size_t{filer_count}) << listing;
    for (const auto& [receipt, i] : receipt_of_filer) {
        EXPECT_TRUE(listed.count(receipt)) << receipt;
        EXPECT_EQ(stored(receipt), filing_of(i)) << receipt;
    }

    // Sent again: the first receipts, nothing stored.
    pgp_client client;
    for (int i = 0; i < 10; ++i) {
        int tries = 0;
        EXPECT_EQ(file_through(balancer.port(), i, client, tries), verdicts[i]);
    }
    EXPECT_EQ(filings(), std::size_t{filer_count});

    // Each node names in every upload's line the address its filer filed
    // from, never the balancer's.
    node1.reset();
    node2.reset();
    auto field = [](const std::string& line, const std::string& key) {
        const auto at = line.find(" " + key + "=");
        if (at == std::string::npos) return std::string();
        const auto start = at + key.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    };
    for (const fs::path& folder : {dir, dir2}) {
        std::size_t named = 0;
        std::istringstream log_lines(read_file(folder / "service.log"));
        for (std::string line; std::getline(log_lines, line);) {
            if (line.find("request=upload") == std::string::npos) continue;
            const std::string filer = field(line, "filer");
            ASSERT_EQ(filer.rfind("F1", 0), 0u) << line;
            const int i = std::stoi(filer.substr(1)) - 1000;
            const std::string peer = field(line, "peer");
            EXPECT_EQ(peer.substr(0, peer.rfind(':')), filer_address(i)) << line;
            ++named;
        }
        EXPECT_GT(named, 0u) << folder;
    }
    std::printf("[ cluster  ] %d filers, %d of them sent again after a cut line\n", filer_count,
                retried.load());
}

} // namespace
} // namespace kestrane::test
