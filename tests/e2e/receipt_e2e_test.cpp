// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Signed receipts and safe re-sending against the real service: the receipt
// checked by the library and by GnuPG, a relay in the middle that strips the
// receipt or cuts the line once the request went through, and the journal's
// rows for what happened.
#include "e2e_fixture.h"
#include "journal/journal.h"
#include "loopback_server.h"
#include "process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace kestrane;
using namespace kestrane::test;

// What the relay between client and service does to the conversation.
enum class relay_mode {
    pass,              // passes everything
    strip_receipt,     // passes everything up to the verdict line, then ends the line
    cut_after_request, // passes the whole request, then ends the line before the verdict
    record,            // passes everything and keeps what the service said after the request
    swallow,           // passes the opening, keeps the request from the service, and
                       // answers it with the relay's own text
    splice,            // passes everything through the service's first signed text after
                       // the request (a download receipt), then sends the relay's own text
                       // in place of the rest
};

// What the relay keeps and says; set before the connection it is for.
struct relay_script {
    std::mutex lock;
    std::string answer;    // what a swallowing relay sends after the request
    std::string key_block; // when set, sent by a swallowing relay in place of the service's
    std::string recorded;  // what the service said after the last request passed
    bool request_reached_service = false;
};

int connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs on the loopback server's thread; bounded by ten seconds.
void run_relay(int client, int service_port, relay_mode mode, relay_script& script) {
    const int service = connect_loopback(service_port);
    if (service < 0) return;
    if (mode == relay_mode::swallow) {
        // The opening passes; the request goes nowhere, and the answer is the relay's.
        std::string request;
        std::string opening; // held back until its key block can be replaced
        const std::string key_block = [&] {
            std::lock_guard hold(script.lock);
            return script.key_block;
        }();
        bool replaced = key_block.empty();
        char piece[65536];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (request.find("\x1a\n") == std::string::npos &&
               std::chrono::steady_clock::now() < until) {
            pollfd p[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
            if (::poll(p, 2, 100) <= 0) continue;
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::read(service, piece, sizeof piece);
                if (n > 0 && replaced)
                    send_all(client, std::string(piece, static_cast<std::size_t>(n)));
                if (n > 0 && !replaced) {
                    opening.append(piece, static_cast<std::size_t>(n));
                    const auto begin = opening.find("-----BEGIN PGP PUBLIC KEY BLOCK-----");
                    const auto end = opening.find("-----END PGP PUBLIC KEY BLOCK-----\r\n");
                    if (begin != std::string::npos && end != std::string::npos) {
                        const std::size_t after = end + 36;
                        send_all(client,
                                 opening.substr(0, begin) + key_block + opening.substr(after));
                        replaced = true;
                    }
                }
            }
            if (p[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(client, piece, sizeof piece);
                if (n <= 0) break;
                request.append(piece, static_cast<std::size_t>(n));
            }
        }
        ::close(service);
        std::lock_guard hold(script.lock);
        send_all(client, script.answer);
        return;
    }
    std::string upstream;   // client to service
    std::string downstream; // service to client, after the request ended
    bool request_done = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{client, POLLIN, 0}, {service, POLLIN, 0}};
        if (::poll(p, 2, 100) <= 0) continue;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            send_all(service, std::string(buffer, static_cast<std::size_t>(n)));
            upstream.append(buffer, static_cast<std::size_t>(n));
            request_done = upstream.find("\x1a\n") != std::string::npos;
            if (request_done) {
                std::lock_guard hold(script.lock);
                script.request_reached_service = true;
            }
        }
        if (p[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(service, buffer, sizeof buffer);
            if (n <= 0) break;
            std::string bytes(buffer, static_cast<std::size_t>(n));
            if (request_done && mode == relay_mode::record) {
                std::lock_guard hold(script.lock);
                script.recorded += bytes;
            }
            if (request_done && mode == relay_mode::splice) {
                downstream += bytes;
                const auto marker = downstream.find("-----END PGP SIGNATURE-----");
                const auto signed_end =
                    marker == std::string::npos ? marker : downstream.find('\n', marker);
                if (signed_end == std::string::npos) {
                    send_all(client, bytes);
                    continue;
                }
                const std::size_t already = downstream.size() - bytes.size();
                send_all(client, downstream.substr(already, signed_end + 1 - already));
                {
                    std::lock_guard hold(script.lock);
                    send_all(client, script.answer);
                }
                read_until_closed(service, 5000);
                break;
            }
            if (request_done && mode != relay_mode::pass && mode != relay_mode::record) {
                if (mode == relay_mode::cut_after_request) {
                    // Let the service finish its answer, then drop it.
                    read_until_closed(service, 5000);
                    break;
                }
                downstream += bytes;
                const auto verdict_end = downstream.find("\r\n", downstream.find("ACCEPTED"));
                if (verdict_end == std::string::npos) {
                    send_all(client, bytes);
                    continue;
                }
                const std::size_t already = downstream.size() - bytes.size();
                send_all(client, downstream.substr(already, verdict_end + 2 - already));
                read_until_closed(service, 5000);
                break;
            }
            send_all(client, bytes);
        }
    }
    ::close(service);
}

// A relay on a loopback port of its own that serves one connection after
// another, each in the mode set when it arrives.
class relay {
  public:
    explicit relay(int service_port) : service_port_(service_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), length);
        ::listen(listener_, 4);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                run_relay(client, service_port_, mode, script);
                ::close(client);
            }
        });
    }
    ~relay() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::atomic<relay_mode> mode{relay_mode::pass};
    relay_script script;

  private:
    int service_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class receipt_e2e : public e2e_test {
  protected:
    // Puts a relay between client and service for the rest of the test.
    void serve_through_relay() {
        serve(line_kind::tcp);
        const std::string host = INI.TCPHost;
        relay_ = std::make_unique<relay>(std::stoi(host.substr(host.rfind(':') + 1)));
        const std::string through = "127.0.0.1:" + std::to_string(relay_->port());
        initialize_parameter(TCPHOST, through.c_str());
        copy_text(INI.TCPHost_dnld, through.c_str());
    }
    std::vector<journal::entry> rows() {
        std::string notice;
        auto db = journal::database::open(
            (fs::path(PGPKM.pubring).parent_path() / "journal.db").string(), notice);
        return db ? db->list({}) : std::vector<journal::entry>{};
    }
    std::string service_fingerprint() const {
        return fingerprints_in(service->dir() / "service-key.asc").at(0);
    }
    // The receipts of the filings in the inbox.
    std::vector<std::string> stored_receipts() const {
        std::vector<std::string> found;
        for (const auto& f : files_under(service->inbox()))
            if (f.extension() == ".pdp") found.push_back(f.stem().string());
        return found;
    }
    // Downloads version 1 of notice.txt to `local` through a recording
    // relay, then publishes version 2; returns what the service answered.
    std::string record_a_download_then_publish_anew(const fs::path& local) {
        std::ofstream(service->outbox() / "notice.txt", std::ios::binary) << "version 1\n";
        relay_->mode = relay_mode::record;
        EXPECT_EQ(download("notice.txt", local), KESTRANE_DONE) << verdict();
        std::ofstream(service->outbox() / "notice.txt", std::ios::binary | std::ios::trunc)
            << "version 2\n";
        std::lock_guard hold(relay_->script.lock);
        return relay_->script.recorded;
    }
    // The file that follows the download receipt in a recorded answer.
    static std::string file_after_receipt(const std::string& recorded) {
        const auto receipt_end = recorded.find("-----END PGP SIGNATURE-----");
        EXPECT_NE(receipt_end, std::string::npos) << "no download receipt before the file";
        return receipt_end == std::string::npos
                   ? std::string()
                   : recorded.substr(recorded.find('\n', receipt_end) + 1);
    }
    void TearDown() override {
        relay_.reset();
        kestrane_set_require_receipt(0);
        e2e_test::TearDown();
    }

    std::unique_ptr<relay> relay_;
};

TEST_F(receipt_e2e, the_receipt_is_verified_by_the_library_and_by_gnupg) {
    serve(line_kind::tcp);
    const auto filing = sb().write("q4.pdp", "<FILING>\nline two\n");
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    EXPECT_TRUE(
        transcript_has("        Receipt signed by KESTRANE-SERVICE " + service_fingerprint()));

    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const journal::entry& row = all.front();
    EXPECT_EQ(row.state, "accepted");
    EXPECT_EQ("ACCEPTED " + row.receipt_id, verdict());
    EXPECT_EQ(row.service_fingerprint, service_fingerprint());
    // SHA-256 of "<FILING>\r\nline two\r\n", the filing as stored.
    EXPECT_EQ(row.sha256, "2a03fbc20f127d2c340596325d0dae0119127b03ba6c03dbb8efdc1c0683bf14");
    EXPECT_EQ(row.size, 20);
    EXPECT_NE(row.receipt.find("Receipt: " + row.receipt_id + "\n"), std::string::npos);

    // GnuPG, given the service's public key and nothing else, accepts the saved receipt.
    const fs::path saved = sb().write("receipt.asc", row.receipt);
    const fs::path home = sb().root() / "gnupg";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    const std::string homedir = "--homedir=" + home.string();
    ASSERT_EQ(run_process({"/usr/bin/gpg", homedir, "--batch", "--quiet", "--import",
                           (service->dir() / "service-key.asc").string()})
                  .status,
              0);
    const auto checked =
        run_process({"/usr/bin/gpg", homedir, "--batch", "--verify", saved.string()});
    run_process({"/usr/bin/gpgconf", homedir, "--kill", "all"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.err.find("Good signature from \"KESTRANE-SERVICE\""), std::string::npos);

    // The library checks it too, against the service key the journal knows.
    EXPECT_EQ(kestrane_verify_receipt(saved.c_str()), 1);
    const fs::path altered = sb().write("altered.asc", [&] {
        std::string text = row.receipt;
        text[text.find("Bytes: 20") + 7] = '3';
        return text;
    }());
    EXPECT_EQ(kestrane_verify_receipt(altered.c_str()), 0);
}

TEST_F(receipt_e2e, a_relay_that_strips_the_receipt_of_a_service_that_sent_receipts_before) {
    serve_through_relay();
    ASSERT_EQ(upload(sb().write("first.pdp", "first\n")), KESTRANE_DONE) << verdict();

    relay_->mode = relay_mode::strip_receipt;
    captured::clear();
    EXPECT_EQ(upload(sb().write("second.pdp", "second\n")), KESTRANE_FAILED) << verdict();
    EXPECT_TRUE(transcript_has(
        "    The service sent no signed receipt (expected a signed receipt from this service)"));
    EXPECT_TRUE(transcript_has("    The filing is not confirmed: no signed receipt"));
    // The service has the filing, but nothing proves it: the journal says so.
    EXPECT_EQ(rows().front().state, "unknown");
}

// A service whose key announces receipts is held to them: a relay that keeps
// the request from the agency cannot make the filer believe it arrived, with
// a verdict of its own or with a genuine receipt recorded earlier.
TEST_F(receipt_e2e, a_forged_or_replayed_answer_from_a_receipt_signing_service_is_not_confirmed) {
    serve_through_relay();
    const auto filing = sb().write("q4.pdp", "same content\n");
    relay_->mode = relay_mode::record;
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict(); // the genuine path
    EXPECT_TRUE(transcript_has("        Service announces: receipts request-id download-receipts"));
    const std::string genuine = [&] {
        std::lock_guard hold(relay_->script.lock);
        return relay_->script.recorded;
    }();
    ASSERT_NE(genuine.find("RequestID: "), std::string::npos) << genuine;
    const std::string recorded_id = genuine.substr(9, genuine.find("\r\n") - 9);

    const struct {
        const char* name;
        std::string filer;
        std::string answer;
        std::string line; // of the transcript
    } cases[] = {
        {"a forged verdict", e2e_filer, "ACCEPTED 20261218T000000Z-deadbeef-0\r\n",
         "    The filing is not confirmed: no signed receipt"},
        {"the genuine answer replayed for the same filer", e2e_filer, genuine,
         "    The filing is not confirmed: the receipt is not this filing's"},
        {"the genuine answer replayed for another filer", "F-OTHER", genuine,
         "    The filing is not confirmed: the receipt is not this filing's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard hold(relay_->script.lock);
            relay_->script.answer = c.answer;
            relay_->script.request_reached_service = false;
        }
        relay_->mode = relay_mode::swallow;
        initialize_parameter(FILERID, c.filer.c_str());
        captured::clear();
        EXPECT_EQ(upload(filing), KESTRANE_FAILED) << verdict();
        EXPECT_TRUE(transcript_has(c.line));
        EXPECT_EQ(rows().front().state, "unknown");
    }
    // The replays failed on the request identifier, the first thing checked.
    EXPECT_TRUE(
        std::any_of(captured::messages.begin(), captured::messages.end(), [](const std::string& m) {
            return m.rfind("    The receipt is for another request", 0) == 0;
        }));
    EXPECT_EQ(stored_receipts(), std::vector<std::string>{recorded_id});
}

// A download answer recorded for version 1 of a file and replayed after the
// agency published version 2 fails on its download receipt, within the 24
// hours the signature's date alone would allow; so does the recorded file
// behind the fresh receipt of version 2.
TEST_F(receipt_e2e, a_replayed_download_is_refused_and_the_local_file_untouched) {
    serve_through_relay();
    const fs::path local = sb().root() / "notice.txt";
    const std::string recorded = record_a_download_then_publish_anew(local);
    const std::string recorded_file = file_after_receipt(recorded);
    ASSERT_FALSE(recorded_file.empty());

    const struct {
        const char* name;
        relay_mode mode;
        std::string answer;
        std::string line;
    } cases[] = {
        {"the whole answer replayed", relay_mode::swallow, recorded,
         "        Download refused: the download receipt is for another request"},
        {"the recorded file behind the fresh receipt", relay_mode::splice, recorded_file,
         "        Download refused: the file is not the one the download receipt names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(local, std::ios::binary | std::ios::trunc) << "mine\n";
        {
            std::lock_guard hold(relay_->script.lock);
            relay_->script.answer = c.answer;
        }
        relay_->mode = c.mode;
        captured::clear();
        EXPECT_EQ(download("notice.txt", local), KESTRANE_FAILED);
        EXPECT_TRUE(std::any_of(captured::messages.begin(), captured::messages.end(),
                                [&](const std::string& m) { return m.rfind(c.line, 0) == 0; }))
            << ::testing::PrintToString(captured::messages);
        EXPECT_EQ(read_file(local), "mine\n");
        EXPECT_FALSE(fs::exists(local.string() + ".~"));
    }

    relay_->mode = relay_mode::pass;
    ASSERT_EQ(download("notice.txt", local), KESTRANE_DONE) << verdict();
    EXPECT_EQ(read_file(local), "version 2\n");
}

// The service key as an older copy of it would come: certified by the
// authority without the notation that announces the service's features.
std::string key_block_announcing_nothing(const fs::path& service_dir, const fs::path& home) {
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    const std::vector<std::string> gpg = {"/usr/bin/gpg",
                                          "--homedir=" + home.string(),
                                          "--batch",
                                          "--quiet",
                                          "--yes",
                                          "--pinentry-mode",
                                          "loopback",
                                          "--passphrase",
                                          ""};
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), gpg.begin(), gpg.end());
        const auto r = run_process(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const fs::path service_key = service_dir / "service-key.asc";
    const fs::path authority = service_dir / "private" / "authority-secret.asc";
    // Without the authority's key on the ring, its certification is dropped.
    run({"--import", "--import-options", "import-minimal", service_key.string()});
    run({"--import", authority.string()});
    run({"--local-user", fingerprints_in(authority).at(0), "--force-sign-key", "--quick-sign-key",
         fingerprints_in(service_key).at(0)});
    std::string block;
    for (const char c : run({"--armor", "--export", fingerprints_in(service_key).at(0)})) {
        if (c == '\n') block += '\r';
        block += c;
    }
    run_process({"/usr/bin/gpgconf", "--homedir=" + home.string(), "--kill", "all"});
    return block;
}

// A service whose key signed a download receipt is held to them: a relay
// that sends an older copy of its key, announcing nothing, and a recorded
// file signed within the 24 hours gets nothing installed.
TEST_F(receipt_e2e, an_older_copy_of_the_key_does_not_unbind_downloads) {
    serve_through_relay();
    const fs::path local = sb().root() / "notice.txt";
    const std::string recorded_file =
        file_after_receipt(record_a_download_then_publish_anew(local));
    ASSERT_FALSE(recorded_file.empty());
    std::ofstream(local, std::ios::binary | std::ios::trunc) << "mine\n";
    {
        std::lock_guard hold(relay_->script.lock);
        relay_->script.answer = "OK\r\n" + recorded_file;
        relay_->script.key_block =
            key_block_announcing_nothing(service->dir(), sb().root() / "gpg");
    }
    relay_->mode = relay_mode::swallow;
    captured::clear();
    EXPECT_EQ(download("notice.txt", local), KESTRANE_FAILED);
    // The older copy was proven, and announced nothing.
    EXPECT_TRUE(transcript_has("        Verifying public key"));
    EXPECT_FALSE(
        std::any_of(captured::messages.begin(), captured::messages.end(), [](const std::string& m) {
            return m.find("Service announces") != std::string::npos;
        }));
    EXPECT_TRUE(transcript_has("    The download receipt is missing"))
        << ::testing::PrintToString(captured::messages);
    EXPECT_EQ(read_file(local), "mine\n");
    EXPECT_FALSE(fs::exists(local.string() + ".~"));
}

TEST_F(receipt_e2e, a_verdict_lost_after_the_request_then_a_resend_gets_the_first_receipt) {
    serve_through_relay();
    const auto filing = sb().write("q4.pdp", "quarterly\n");
    relay_->mode = relay_mode::cut_after_request;
    EXPECT_NE(upload(filing), KESTRANE_DONE);
    ASSERT_TRUE(wait_for_text(service->dir() / "service.log", "accepted"));
    const auto stored = stored_receipts();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(rows().front().state, "unknown");

    char text[KESTRANE_TEXT_SIZE];
    relay_->mode = relay_mode::pass;
    EXPECT_EQ(kestrane_prior_upload(filing.c_str(), text, sizeof text), KESTRANE_PRIOR_UNKNOWN);
    EXPECT_STREQ(text, "The answer to the last upload of this filing was lost; sending it again "
                       "is safe with services that recognise repeated filings");

    captured::clear();
    ASSERT_EQ(upload(filing), KESTRANE_DONE) << verdict();
    EXPECT_EQ(verdict(), "ACCEPTED " + stored.front());
    EXPECT_TRUE(
        transcript_has("        Receipt signed by KESTRANE-SERVICE " + service_fingerprint()));
    EXPECT_EQ(stored_receipts(), stored);
    ASSERT_TRUE(
        wait_for_text(service->dir() / "service.log", "duplicate of " + verdict().substr(9)));

    // Now the journal knows it as accepted, under the first receipt.
    EXPECT_EQ(kestrane_prior_upload(filing.c_str(), text, sizeof text), KESTRANE_PRIOR_ACCEPTED);
    EXPECT_NE(std::string(text).find(" as " + verdict().substr(9) + ". Send it again?"),
              std::string::npos)
        << text;
    EXPECT_EQ(std::string(text).rfind("This filing was accepted on ", 0), 0u) << text;
}

} // namespace

// Every service made by `init` has the user id KESTRANE-SERVICE: once the
// filer has met a second one, the public ring holds only that one's key, and
// a receipt of the first must still verify, found by its signer's fingerprint.
TEST_F(receipt_e2e, a_saved_receipt_verifies_after_meeting_another_service_with_the_same_user_id) {
    serve(line_kind::tcp);
    ASSERT_EQ(upload(sb().write("q4.pdp", "first service\n")), KESTRANE_DONE) << verdict();
    const fs::path saved = sb().write("receipt.asc", rows().front().receipt);
    ASSERT_EQ(kestrane_verify_receipt(saved.c_str()), 1);

    // Another agency's service, certified by the same authority.
    live_service other(sb().root() / "other-svc");
    fs::copy_file(service->trust_file(), other.trust_file(), fs::copy_options::overwrite_existing);
    std::string output;
    ASSERT_EQ(run_service({"rekey", other.dir().string(), "--authority-key",
                           (service->dir() / "private" / "authority-secret.asc").string()},
                          {}, &output),
              0)
        << output;
    initialize_parameter(TCPHOST, other.serve_tcp().c_str());
    ASSERT_EQ(upload(sb().write("q1.pdp", "second service\n")), KESTRANE_DONE) << verdict();
    ASSERT_NE(rows().front().service_fingerprint, service_fingerprint());

    captured::clear();
    EXPECT_EQ(kestrane_verify_receipt(saved.c_str()), 1);
    EXPECT_TRUE(
        transcript_has("        Receipt signed by KESTRANE-SERVICE " + service_fingerprint()));
}
