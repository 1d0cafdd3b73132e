// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// service_fixture - a service folder with agencies IRS1 and ST2 and the
// filer F100, the service started on a loopback port, and a scripted filer
// (pgp_client + service_peer) that holds whole conversations with it.
#pragma once

#include "pgp_client.h"
#include "process.h"
#include "sandbox.h"
#include "service_peer.h"

#include <gtest/gtest.h>
#include <memory>

namespace kestrane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string password = "s3cret pass phrase";
inline const std::string service_user = "KESTRANE-SERVICE";
inline const std::string authority_user = "KAMO-ID Certification Authority";
inline const std::string filer_user = "UPZNMDC4";

class service_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string output;
        ASSERT_EQ(
            run_service({"init", dir.string(), "--agency", "IRS1", "--agency", "ST2"}, {}, &output),
            0)
            << output;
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
    pgp_client client;
};

} // namespace kestrane::test
