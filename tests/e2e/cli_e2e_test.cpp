// The kestrane program, run from a copy in the sandbox (so its keyrings stay
// there), against kestrane-service as a separate process on loopback: the
// exit statuses and the --json summary of real conversations.
#include "cli_fixture.h"
#include "live_service.h"

#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace kestrane::test;
namespace fs = std::filesystem;

class cli_e2e_test : public cli_test {
  protected:
    process_result run(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.end(), {"--method", "tcp", "--host", host, "--agency", e2e_agency});
        process_result r = kestrane(args,
                                    {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string(),
                                     "KESTRANE_PASSPHRASE=local pass phrase"},
                                    input);
        EXPECT_EQ(scratch_files_in(sb.tmp()), std::vector<std::string>{});
        return r;
    }
    process_result upload(const fs::path& filing, const std::string& password) {
        return run(
            {"--json", "upload", filing.string(), "--filer-id", e2e_filer, "--password-stdin"},
            password + "\n");
    }

    live_service service{sb.root() / "svc"};
    std::string host = service.serve_tcp();
};

TEST_F(cli_e2e_test, an_accepted_upload_exits_0_with_the_verdict_in_the_summary) {
    const auto filing = sb.write("q4.pdp", "line one\nline two\n");
    const auto r = upload(filing, e2e_password);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string prefix = "{\"command\":\"upload\",\"result\":\"done\",\"code\":1,"
                               "\"method\":\"tcp\",\"verdict\":\"ACCEPTED ";
    ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    const std::string receipt =
        r.out.substr(prefix.size(), r.out.find('"', prefix.size()) - prefix.size());
    EXPECT_EQ(service.stored_filing("ACCEPTED " + receipt), "line one\r\nline two\r\n");
    EXPECT_TRUE(nowhere_on_disk(e2e_password));
}

TEST_F(cli_e2e_test, a_refused_upload_exits_1_and_a_stopped_service_2) {
    const auto filing = sb.write("q4.pdp", "x\n");
    auto r = upload(filing, "wrong password");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"upload\",\"result\":\"failed\",\"code\":0,\"method\":"
                          "\"tcp\",\"verdict\":\"REFUSED: unknown filer or wrong password\"",
                          0),
              0u)
        << r.out;

    service.stop(); // nothing listens on the port any more
    r = upload(filing, e2e_password);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"upload\",\"result\":\"stopped\",\"code\":2,", 0), 0u)
        << r.out;
    EXPECT_NE(r.err.find("ERROR 10061"), std::string::npos) << r.err;
    EXPECT_TRUE(files_under(service.inbox()).empty());
}

TEST_F(cli_e2e_test, a_download_exits_0_and_a_refused_one_1_leaving_the_file_alone) {
    std::ofstream(service.outbox() / "report.txt", std::ios::binary) << "report\r\nbody";
    const fs::path local = sb.root() / "report.txt";
    auto r = run({"--json", "download", "report.txt", "-o", local.string(), "--public"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("{\"command\":\"download\",\"result\":\"done\",\"code\":1,\"method\":"
                          "\"tcp\",\"verdict\":\"OK\"",
                          0),
              0u)
        << r.out;
    EXPECT_EQ(read_file(local), "report\r\nbody");
    // The local key pair was made in the data folder, never beside the program.
    EXPECT_TRUE(fs::exists(sb.root() / "data/kestrane/secring.pgp"));
    EXPECT_FALSE(fs::exists(program.parent_path() / "secring.pgp"));

    r = run({"download", "../service.ini", "-o", local.string(), "--public"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Server response : REFUSED: no such file"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(local), "report\r\nbody");
    EXPECT_FALSE(fs::exists(local.string() + ".~"));
}

// The journal from the command line: the history lists the upload with its
// signed receipt, a filing already accepted is not sent again without
// --again, and a re-send gets the first receipt from the service.
TEST_F(cli_e2e_test, history_lists_the_upload_and_a_second_upload_needs_again) {
    const auto filing = sb.write("q4.pdp", "line one\n");
    ASSERT_EQ(upload(filing, e2e_password).status, 0);

    const auto journal = [&](std::vector<std::string> args) {
        return kestrane(std::move(args),
                        {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string()});
    };
    auto h = journal({"history", "--json", "--state", "accepted", "--agency", e2e_agency});
    ASSERT_EQ(h.status, 0) << h.err;
    const auto field = [&h](const std::string& key) {
        const std::string marker = "\"" + key + "\":\"";
        const auto start = h.out.find(marker);
        if (start == std::string::npos) return std::string("<none>");
        const auto from = start + marker.size();
        return h.out.substr(from, h.out.find('"', from) - from);
    };
    const std::string receipt_id = field("receipt_id");
    EXPECT_EQ(h.out.rfind("{\"transfers\":[{\"id\":1,", 0), 0u) << h.out;
    EXPECT_EQ(field("direction"), "upload");
    EXPECT_EQ(field("file"), filing.string());
    EXPECT_NE(h.out.find("\"receipt\":\"-----BEGIN PGP SIGNED MESSAGE-----\\nHash: SHA256"),
              std::string::npos)
        << h.out;
    EXPECT_EQ(journal({"history", "--json", "--state", "refused"}).out, "{\"transfers\":[]}\n");

    auto r = journal({"receipt", receipt_id});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Receipt: " + receipt_id + "\n"), std::string::npos) << r.out;
    const auto saved = sb.write("receipt.asc", r.out);
    r = journal({"receipt", "--verify", saved.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Receipt signed by KESTRANE-SERVICE "), std::string::npos) << r.out;
    EXPECT_EQ(journal({"receipt", "no-such-receipt"}).status, 1);

    r = upload(filing, e2e_password);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(" as " + receipt_id + ". Send it again?"), std::string::npos) << r.err;
    EXPECT_EQ(files_under(service.inbox()).size(), 2u); // the filing and its details, once

    r = run({"--json", "upload", filing.string(), "--filer-id", e2e_filer, "--password-stdin",
             "--again", "--require-receipt"},
            e2e_password + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"verdict\":\"ACCEPTED " + receipt_id + "\""), std::string::npos)
        << r.out;
    EXPECT_EQ(files_under(service.inbox()).size(), 2u);
    EXPECT_TRUE(wait_for_text(service.dir() / "service.log", "duplicate of " + receipt_id));
}

// Runs of one user at once, the first ones on fresh keyrings: each makes or
// changes the rings only in its turn, so every upload is delivered and the
// key pair left behind is whole (a download needs both of its halves).
TEST_F(cli_e2e_test, parallel_runs_of_one_user_take_turns_at_the_keyrings) {
    constexpr int runs = 12;
    std::vector<process_result> results(runs);
    // Filings of their own: the journal would hold back a second copy.
    std::vector<fs::path> filings;
    for (int i = 0; i < runs; ++i)
        filings.push_back(sb.write("q" + std::to_string(i) + ".pdp", std::to_string(i) + "\n"));
    std::vector<std::thread> threads;
    for (int i = 0; i < runs; ++i)
        threads.emplace_back([&, i] {
            const fs::path& filing = filings[i];
            results[i] =
                kestrane({"upload", filing.string(), "--filer-id", e2e_filer, "--password-stdin",
                          "--method", "tcp", "--host", host, "--agency", e2e_agency},
                         {"KESTRANE_TRUSTED_KEYS=" + service.trust_file().string(),
                          "KESTRANE_PASSPHRASE=local pass phrase"},
                         e2e_password + "\n");
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;

    std::ofstream(service.outbox() / "report.txt", std::ios::binary) << "report\n";
    const auto r =
        run({"download", "report.txt", "-o", (sb.root() / "report.txt").string(), "--public"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(sb.root() / "report.txt"), "report\n");
}

} // namespace
