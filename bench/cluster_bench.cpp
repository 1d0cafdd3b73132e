// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The service on more than one node, measured on one machine.
//
// Crowd: 200 scripted filers (RNP encryption in this process, 32 at a time,
// each from an address of its own, 127.0.0.10 to 127.0.0.209) file 10 KB
// each at once; figure: filings per second from the first connection to the
// last verdict. Every filer has its own password, hashed with the service's
// default (Argon2id), so each conversation costs the password check a real
// deadline costs. Cases: the PostgreSQL store with 1 node reached directly,
// and with 1, 2 and 3 nodes behind HAProxy (send-proxy-v2); baseline: the
// folder store, 1 node reached directly, the same crowd in the same run.
// The cases alternate round by round; each figure is the median of five.
// All nodes share this machine's cores: more nodes add no processors, so
// the figures show what the balancer and the shared database cost, not what
// more machines would gain.
//
// Cost of a filing: one filer files one after another (10 KB, then 8 MB,
// then 64 MB); figure: the median milliseconds per filing with the
// PostgreSQL store, baseline: the folder store, same filings, alternated.
// Beside each, the peak resident memory of the PostgreSQL store's node so
// far (each node serves only these filings): a node that held a filing
// whole would show it at 64 MB.
//
// Usage: kestrane_cluster_bench [--table] [--quick]   (--quick: 50 filers, 3 rounds)
#include "balancer.h"
#include "baseline.h"
#include "pgp_client.h"
#include "postgres_store.h"
#include "service_peer.h"
#include "store.h"
#include "table.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrane;

namespace {

const std::string password = "bench pass phrase";
const std::string service_user = "KESTRANE-SERVICE";

std::string filer_id(int i) {
    return "F" + std::to_string(1000 + i);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool run_service(const std::vector<std::string>& args, const std::string& input = {}) {
    std::vector<std::string> argv{KESTRANE_SERVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    return bench::run(argv, input);
}

// A PostgreSQL server of the benchmark's own, from the tests' script.
struct postgres_server {
    fs::path state;
    explicit postgres_server(fs::path s) : state(std::move(s)) {
        if (!bench::run({"/bin/bash", KESTRANE_SOURCE_DIR "/tests/support/postgres_server.sh",
                         "start", state.string()}))
            throw std::runtime_error("PostgreSQL did not start");
        std::ifstream in(state / "env");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("skip=", 0) == 0) throw std::runtime_error(line.substr(5));
            if (line.rfind("socket=", 0) == 0) socket = line.substr(7);
        }
    }
    ~postgres_server() {
        bench::run({"/bin/bash", KESTRANE_SOURCE_DIR "/tests/support/postgres_server.sh", "stop",
                    state.string()});
    }
    std::string uri(const std::string& db) const {
        return "postgresql:///" + db + "?host=" + socket + "&user=kestrane";
    }
    std::string socket;
};

// A service folder with `filers` filers, each with its own Argon2id hash.
void make_service(const fs::path& dir, const std::string& store_uri, int filers) {
    std::vector<std::string> init{"init", dir.string(), "--agency", "IRS1"};
    if (!store_uri.empty()) init.insert(init.end(), {"--store", store_uri});
    if (!run_service(init)) throw std::runtime_error("init failed");
    std::vector<std::thread> adders;
    std::atomic<int> next{0}, failed{0};
    for (int t = 0; t < 8; ++t)
        adders.emplace_back([&] {
            for (int i = next++; i < filers; i = next++)
                if (!run_service({"add-filer", dir.string(), filer_id(i)}, password + "\n"))
                    ++failed;
        });
    for (auto& a : adders) a.join();
    if (failed) throw std::runtime_error("add-filer failed");
}

// One conversation: greeting, key checked, request sent, verdict.
std::string file_once(int port, const char* source, test::pgp_client& client,
                      const std::string& filer, const std::string& filing) {
    test::line_peer peer(test::connect_loopback(port, source), std::chrono::seconds(120));
    const test::greeting g = test::read_greeting(peer);
    client.import(g.key_block);
    peer.send(test::wire_form(
        client.encrypt_to(service_user, test::upload_request("IRS1", filer, password, filing))));
    return peer.read_line();
}

// The crowd against `port`; filings per second, and how many were accepted.
double crowd(int port, int filers, int round, int& accepted) {
    std::atomic<int> next{0}, ok{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t)
        threads.emplace_back([&] {
            test::pgp_client client;
            for (int i = next++; i < filers; i = next++) {
                const std::string address = "127.0.0." + std::to_string(10 + i);
                std::string filing = "Round " + std::to_string(round) + " " + filer_id(i) + "\r\n";
                while (filing.size() < 10 * 1024) filing += "0123456789 filing line text\r\n";
                try {
                    if (file_once(port, address.c_str(), client, filer_id(i), filing)
                            .rfind("ACCEPTED ", 0) == 0)
                        ++ok;
                } catch (const std::exception&) {
                }
            }
        });
    for (auto& t : threads) t.join();
    accepted = ok;
    return filers / bench::since(start);
}

std::unique_ptr<test::service_process> node(const fs::path& dir, bool behind_balancer) {
    std::vector<std::string> args{"serve", dir.string(), "--listen", "127.0.0.1:0"};
    if (behind_balancer) args.insert(args.end(), {"--proxy-from", "127.0.0.1"});
    return std::make_unique<test::service_process>(args);
}

} // namespace

int main(int argc, char** argv) {
    bench::table_output table(argc, argv);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int filers = quick ? 50 : 200;
    const int rounds = quick ? 3 : 5;
    if (test::haproxy_program().empty()) {
        std::fprintf(stderr, "kestrane_cluster_bench: HAProxy is not installed\n");
        return 1;
    }
    const fs::path work =
        fs::temp_directory_path() / ("kestrane-cluster-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    try {
        postgres_server pg(work / "pg");
        bench::run({"/usr/bin/psql", "-q", pg.uri("postgres"), "-c", "CREATE DATABASE crowd"});
        bench::run({"/usr/bin/psql", "-q", pg.uri("postgres"), "-c", "CREATE DATABASE single"});
        std::fprintf(stderr, "setting up: %d filers in each store (Argon2id hashes)\n", filers);
        make_service(work / "folder", "", filers);
        make_service(work / "pg1", pg.uri("crowd"), filers);
        for (const char* copy : {"pg2", "pg3"})
            fs::copy(work / "pg1", work / copy, fs::copy_options::recursive);

        // The crowd's cases.
        auto folder = node(work / "folder", false);
        auto direct = node(work / "pg1", false);
        std::vector<std::unique_ptr<test::service_process>> nodes;
        for (const char* n : {"pg1", "pg2", "pg3"}) nodes.push_back(node(work / n, true));
        std::vector<std::unique_ptr<test::haproxy_process>> balancers;
        for (std::size_t count = 1; count <= 3; ++count) {
            std::vector<int> ports;
            for (std::size_t i = 0; i < count; ++i) ports.push_back(nodes[i]->port());
            fs::create_directories(work / ("haproxy" + std::to_string(count)));
            balancers.push_back(std::make_unique<test::haproxy_process>(
                work / ("haproxy" + std::to_string(count)), test::free_port(), ports, 2000));
        }
        struct crowd_case {
            std::string name;
            int port;
            std::vector<double> rates;
        };
        std::vector<crowd_case> cases{{"folder store, 1 node", folder->port(), {}},
                                      {"PostgreSQL store, 1 node", direct->port(), {}}};
        for (std::size_t count = 1; count <= 3; ++count)
            cases.push_back({"PostgreSQL store, " + std::to_string(count) + " node" +
                                 (count > 1 ? "s" : "") + " behind HAProxy",
                             balancers[count - 1]->port(),
                             {}});
        int round_number = 0;
        for (int r = 0; r < rounds; ++r)
            for (auto& c : cases) {
                int accepted = 0;
                c.rates.push_back(crowd(c.port, filers, ++round_number, accepted));
                std::fprintf(stderr, "round %d %-44s %7.1f filings/s (%d of %d accepted)\n", r + 1,
                             c.name.c_str(), c.rates.back(), accepted, filers);
                if (accepted != filers) throw std::runtime_error(c.name + ": filings refused");
            }
        const double baseline = median(cases[0].rates);
        std::printf("%d filers at once, 10 KB each, median of %d rounds:\n", filers, rounds);
        for (const auto& c : cases) {
            std::printf("  %-44s %7.1f filings/s  (%.2f x the folder store)\n", c.name.c_str(),
                        median(c.rates), median(c.rates) / baseline);
            if (&c != &cases[0])
                table.row("crowd of " + std::to_string(filers) + ": " + c.name, median(c.rates),
                          baseline, "f/s");
        }
        folder.reset();
        direct.reset();
        balancers.clear();
        nodes.clear();

        // The cost of one filing, one after another.
        make_service(work / "single-folder", "", 1);
        make_service(work / "single-pg", pg.uri("single"), 1);
        auto single_folder = node(work / "single-folder", false);
        auto single_pg = node(work / "single-pg", false);
        for (const std::size_t bytes : {std::size_t{10 * 1024}, std::size_t{8 * 1024 * 1024},
                                        std::size_t{64 * 1024 * 1024}}) {
            const std::string text = bench::filing_text(bytes);
            std::vector<double> ms_folder, ms_pg;
            // One filer's ring per service: both keys carry the same user id.
            test::pgp_client folder_client, pg_client;
            struct side {
                test::service_process* service;
                test::pgp_client* client;
                std::vector<double>* ms;
            };
            for (int r = 0; r < (bytes > 100000 ? rounds : 4 * rounds); ++r)
                for (const side& s : {side{single_folder.get(), &folder_client, &ms_folder},
                                      side{single_pg.get(), &pg_client, &ms_pg}}) {
                    const std::string filing = "Filing " + std::to_string(r) + "\r\n" + text;
                    const auto start = std::chrono::steady_clock::now();
                    const std::string verdict =
                        file_once(s.service->port(), nullptr, *s.client, filer_id(0), filing);
                    if (verdict.rfind("ACCEPTED ", 0) != 0)
                        throw std::runtime_error("a single filing was refused: " + verdict);
                    s.ms->push_back(bench::since(start) * 1000);
                }
            const std::string label = bytes >= 1024 * 1024
                                          ? std::to_string(bytes / (1024 * 1024)) + " MB"
                                          : std::to_string(bytes / 1024) + " KB";
            const double pg_peak_mb = bench::peak_kb(single_pg->pid()) / 1024.0;
            const double folder_peak_mb = bench::peak_kb(single_folder->pid()) / 1024.0;
            std::printf("one %s filing: PostgreSQL store %.1f ms, folder store %.1f ms (%.2f x);"
                        " node peak %.1f MB and %.1f MB\n",
                        label.c_str(), median(ms_pg), median(ms_folder),
                        median(ms_pg) / median(ms_folder), pg_peak_mb, folder_peak_mb);
            table.row("one " + label + " filing, PostgreSQL store vs folder store", median(ms_pg),
                      median(ms_folder), "ms", pg_peak_mb);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrane_cluster_bench: %s\n", e.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
