// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_fixture - a service folder with agencies IRS1 and ST2 and the
// filer F100, the service started on a loopback port, and a scripted filer
// (pgp_client + service_peer) that holds whole conversations with it.
#pragma once

#include "pgp_client.h"
#include "postgres_db.h"
#include "process.h"
#include "sandbox.h"
#include "service_peer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace kestrane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string password = "s3cret pass phrase";
inline const std::string service_user = "KESTRANE-SERVICE";
inline const std::string authority_user = "KAMO-ID Certification Authority";
inline const std::string filer_user = "UPZNMDC4";

// `bytes` of printable lines that no compression shrinks much, the last
// one ended with CR LF like the others.
inline std::string random_lines(std::size_t bytes) {
    std::mt19937 random(7);
    std::string text;
    while (text.size() < bytes) {
        for (int i = 0; i < 70; ++i) text += static_cast<char>('!' + random() % 90);
        text += "\r\n";
    }
    // Whole lines: the filing's last line ends with CR LF too.
    text.resize(bytes - 2);
    return text + "\r\n";
}

class service_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string output;
        std::vector<std::string> init{"init", dir.string(), "--agency", "IRS1", "--agency", "ST2"};
        // The same cases run against each store: KESTRANE_TEST_STORE=postgresql
        // gives each test a database of its own on the run's server.
        if (on_postgres()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const test_database db =
                make_test_database(std::string(info->test_suite_name()) + "_" + info->name());
            if (db.uri.empty()) {
                ASSERT_EQ(std::getenv("CI"), nullptr) << "PostgreSQL is needed in CI: " << db.skip;
                GTEST_SKIP() << db.skip;
            }
            store_uri = db.uri;
            database = db;
            init.insert(init.end(), {"--store", db.uri});
        }
        ASSERT_EQ(run_service(init, {}, &output), 0) << output;
        ASSERT_EQ(run_service({"add-filer", dir.string(), "F100", "--iterations", "10000"},
                              password + "\n", &output),
                  0)
            << output;
    }

    std::unique_ptr<service_process> serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"serve", dir.string(), "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<service_process>(args);
    }

    // The opening, with the service key checked and put on the client's ring.
    greeting open(line_peer& peer) {
        greeting g = read_greeting(peer);
        EXPECT_TRUE(client.import(g.key_block));
        return g;
    }

    // A whole conversation: opening, `plain` encrypted and sent, verdict line.
    std::string converse(int port, const std::string& plain, const char* source = nullptr) {
        line_peer peer(connect_loopback(port, source));
        open(peer);
        peer.send(wire_form(client.encrypt_to(service_user, plain)));
        return peer.read_line();
    }

    static bool on_postgres() {
        const char* store = std::getenv("KESTRANE_TEST_STORE");
        return store != nullptr && std::string(store) == "postgresql";
    }

    // The stored filing with `receipt`, through the store ("fetch ... -o -").
    std::optional<std::string> stored(const std::string& receipt) {
        std::string output;
        if (run_service({"fetch", dir.string(), receipt, "-o", "-"}, {}, &output) != 0)
            return std::nullopt;
        return output;
    }

    // How many filings the store holds ("inbox --json").
    std::size_t filings() {
        std::string output;
        EXPECT_EQ(run_service({"inbox", dir.string(), "--json"}, {}, &output), 0) << output;
        std::size_t n = 0;
        for (auto at = output.find("\"state\": \"stored\""); at != std::string::npos;
             at = output.find("\"state\": \"stored\"", at + 1))
            ++n;
        return n;
    }

    // Publishes `content` as `name` in the outbox, for `filer` or for all.
    void publish(const std::string& name, const std::string& content,
                 const std::string& filer = {}) {
        const fs::path source = box.write("publish/" + name, content);
        std::vector<std::string> args{"publish", dir.string(), source.string()};
        if (!filer.empty()) args.insert(args.end(), {"--filer", filer});
        std::string output;
        ASSERT_EQ(run_service(args, {}, &output), 0) << output;
    }

    fs::path inbox() const { return dir / "inbox"; }
    std::string log() const { return read_file(dir / "service.log"); }
    // Runs an operator command on the folder; its exit status, with its
    // output in `output`.
    int command(std::vector<std::string> args, const std::string& input = {},
                std::string* output = nullptr) {
        args.insert(args.begin() + 1, dir.string());
        return run_service(args, input, output);
    }

    sandbox box;
    fs::path dir = box.root() / "svc";
    std::string store_uri; // the test's database, on PostgreSQL
    test_database database;
    pgp_client client;
};

} // namespace kestrane::test
