// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// kestrane-service against a hostile or careless peer: requests judged before
// any of their filing is stored, size and expansion caps, deadlines, the
// share of one client address, password guessing and replayed requests.
#include "pgp_reframe.h"
#include "service_fixture.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <thread>

namespace kestrane::test {
namespace {

// With the staging folder unusable, whatever reaches storage fails there: a
// refusal for any other reason shows the request was judged first.
TEST_F(service_test, header_is_judged_before_anything_is_stored) {
    auto service = serve();
    fs::remove(dir / "staging");
    box.write("svc/staging", "not a folder");
    struct row {
        std::string plain;
        const char* verdict;
    };
    const row rows[] = {
        {upload_request("IRS1", "F100", "wrong", "a\r\n"),
         "REFUSED: unknown filer or wrong password"},
        {upload_request("IRS1", "F404", password, "a\r\n"),
         "REFUSED: unknown filer or wrong password"},
        {upload_request("XX9", "F100", password, "a\r\n"), "REFUSED: agency not served here"},
        // The right password gets as far as the store, which fails.
        {upload_request("IRS1", "F100", password, "a\r\n"),
         "REFUSED: the filing cannot be stored, try again later"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.verdict);
        EXPECT_EQ(converse(service->port(), r.plain), r.verdict);
    }
    EXPECT_EQ(filings(), 0u);
}

TEST_F(service_test, filings_beyond_the_size_or_expansion_caps_are_refused_and_dropped) {
    struct row {
        const char* name;
        std::vector<std::string> options;
        std::string filing;
        int zlib_level;
        std::string verdict;
    };
    const std::vector<std::string> small_cap{"--max-filing-bytes", "300000"};
    const row rows[] = {
        {"at the size cap", small_cap, random_lines(299998), -1, "ACCEPTED"},
        {"over the size cap", small_cap, random_lines(300100), -1,
         "REFUSED: filing larger than 300000 bytes"},
        // Well within the default size cap; a few kilobytes on the line.
        {"expanding too far",
         {},
         std::string(20u << 20, ' '),
         9,
         "REFUSED: the request expands to more than 200 times its size"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto service = serve(r.options);
        line_peer peer(connect_loopback(service->port()));
        open(peer);
        peer.send(wire_form(client.encrypt_to(
            service_user, upload_request("IRS1", "F100", password, r.filing), r.zlib_level)));
        const std::string verdict = peer.read_line();
        EXPECT_EQ(verdict.substr(0, r.verdict.size()), r.verdict);
        EXPECT_TRUE(files_under(dir / "staging").empty());
    }
    EXPECT_EQ(filings(), 1u);
}

// Before the header is authenticated a conversation gets --timeout in all;
// afterwards its bytes buy it time at --min-rate, so a large filing at a
// fair pace is never cut off, and a trickle after the header still is.
TEST_F(service_test, deadline_after_authentication_follows_the_pace) {
    auto service = serve({"--timeout", "2", "--idle-timeout", "60"});
    ASSERT_TRUE(client.import(read_file(dir / "service-key.asc")));
    const std::string wire = wire_form(client.encrypt_to(
        service_user, upload_request("IRS1", "F100", password, random_lines(3u << 20))));
    {
        line_peer peer(connect_loopback(service->port()));
        open(peer);
        const std::size_t piece = wire.size() / 8 + 1;
        for (std::size_t at = 0; at < wire.size(); at += piece) {
            peer.send(wire.substr(at, piece));
            std::this_thread::sleep_for(400ms); // 3.2 s in all, far above 10 MB a minute
        }
        EXPECT_EQ(peer.read_line().rfind("ACCEPTED ", 0), 0u);
    }
    {
        line_peer peer(connect_loopback(service->port()));
        open(peer);
        peer.send(wire.substr(0, wire.size() / 4)); // the header, authenticated
        bool closed = false;
        for (int i = 0; i < 50 && !closed; ++i) {
            peer.send("A");
            closed = peer.closed_within(200ms);
        }
        EXPECT_TRUE(closed);
    }
    EXPECT_TRUE(wait_for_text(dir / "service.log", "time limit reached"));
    EXPECT_TRUE(files_under(dir / "staging").empty());
}

// Four of them are served, the others wait their turn.
TEST_F(service_test, genuine_client_is_served_beside_64_slow_connections_from_one_address) {
    auto service = serve({"--max-clients", "8"});
    std::vector<std::unique_ptr<line_peer>> slow;
    for (int i = 0; i < 64; ++i)
        slow.push_back(std::make_unique<line_peer>(connect_loopback(service->port(), "127.0.0.2")));
    for (auto& peer : slow) peer->send("-");
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "e\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
}

bool accepted(const std::string& verdict) {
    return verdict.rfind("ACCEPTED ", 0) == 0;
}

// Slow and silent peers wait in the event loop, not in the two workers: the
// genuine filer's verdict comes while every one of them is still connected
// (their limit is a minute away), so it waited for none of them.
TEST_F(service_test, slow_and_silent_crowds_hold_no_worker) {
    struct row {
        const char* name;
        int connections;
        int addresses;
        bool trickle;
    };
    const row rows[] = {
        {"300 slow connections from 250 addresses", 300, 250, true},
        {"16 silent connections from 16 addresses", 16, 16, false},
    };
    auto service = serve({"--max-clients", "2", "--opening-timeout", "60", "--timeout", "60"});
    std::vector<std::unique_ptr<line_peer>> crowd; // the first row's stays through the second
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (int i = 0; i < r.connections; ++i) {
            const int host = i % r.addresses;
            const std::string from =
                "127.0." + std::to_string(10 + host / 200) + "." + std::to_string(1 + host % 200);
            crowd.push_back(
                std::make_unique<line_peer>(connect_loopback(service->port(), from.c_str())));
            if (r.trickle) crowd.back()->send("-----BEGIN PGP MESSAGE-----\r\n");
        }
        const std::string verdict =
            converse(service->port(),
                     upload_request("IRS1", "F100", password, std::string(10000, 'k') + "\r\n"),
                     "127.0.0.9");
        EXPECT_TRUE(accepted(verdict)) << verdict;
        // None of the crowd was let go (each would have a "dropped" line).
        EXPECT_EQ(log().find("dropped"), std::string::npos) << log();
    }
}

// One worker, and one address opening 100 connections that each hold it
// for the whole opening time: the queue takes only part of them, and the
// next turn goes to the address that has not been served.
TEST_F(service_test, one_address_neither_fills_the_queue_nor_keeps_the_turn) {
    auto service = serve({"--max-clients", "1", "--timeout", "2"});
    std::vector<std::unique_ptr<line_peer>> slow;
    for (int i = 0; i < 100; ++i)
        slow.push_back(std::make_unique<line_peer>(connect_loopback(service->port(), "127.0.0.2")));
    ASSERT_TRUE(wait_for_text(dir / "service.log", "too many connections waiting"));
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "q\r\n"))
                  .rfind("ACCEPTED ", 0),
              0u);
}

// "REFUSED: too many attempts, try again in N s" with 0 < N <= `most`.
bool told_to_wait(const std::string& verdict, int most) {
    const std::string start = "REFUSED: too many attempts, try again in ";
    if (verdict.rfind(start, 0) != 0 || verdict.size() < start.size() + 3) return false;
    const int seconds = std::atoi(verdict.c_str() + start.size());
    return seconds > 0 && seconds <= most && verdict.substr(verdict.size() - 2) == " s";
}

// Who is locked out by whose guesses: an attacker elsewhere, a colleague at
// the office address, guesses from many addresses. The genuine filer is
// admitted in every row; the locks outlast a restart, are listed, and the
// operator lifts them, each logged with its key and end.
TEST_F(service_test, guessing_never_locks_the_genuine_filer_out) {
    std::string output;
    for (const char* id : {"F200", "F300", "F400"})
        ASSERT_EQ(command({"add-filer", id, "--iterations", "10000"}, password + "\n", &output), 0);
    auto service = serve();
    const int port = service->port();
    auto upload = [&](const char* filer, const std::string& pw, const char* from) {
        return converse(port, upload_request("IRS1", filer, pw, "g\r\n"), from);
    };
    // F400 has filed from 127.0.0.1 before; its good password brought its
    // stored hash up from PBKDF2 to Argon2id.
    ASSERT_TRUE(accepted(upload("F400", password, "127.0.0.1")));
    const std::string upgraded = "F400 $argon2id$v=19$m=19456,t=2,p=1$";
    if (!on_postgres()) {
        EXPECT_NE(read_file(dir / "private" / "filers").find(upgraded), std::string::npos);
    }

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(upload("F100", "wrong-pw-7", "127.0.0.2"),
                  "REFUSED: unknown filer or wrong password");
    for (int i = 0; i < 5; ++i) upload("F200", "typo", "127.0.0.5");
    for (int a = 10; a < 14; ++a)
        for (int i = 0; i < 5; ++i)
            upload("F400", "wrong-pw-7", ("127.0.0." + std::to_string(a)).c_str());

    struct row {
        const char* name;
        const char* filer;
        const char* from;
        bool admitted;
    };
    const row rows[] = {
        {"the attacker's address", "F100", "127.0.0.2", false},
        {"the genuine filer elsewhere", "F100", "127.0.0.1", true},
        {"the attacker's other filers", "F300", "127.0.0.2", true},
        {"the colleague who mistyped", "F200", "127.0.0.5", false},
        {"the office's other filers", "F300", "127.0.0.5", true},
        {"the guessed-at filer at a new address", "F400", "127.0.0.20", false},
        {"the guessed-at filer at its known address", "F400", "127.0.0.1", true},
    };
    auto check_rows = [&] {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            const std::string verdict = upload(r.filer, password, r.from);
            if (r.admitted)
                EXPECT_TRUE(accepted(verdict)) << verdict;
            else
                EXPECT_TRUE(told_to_wait(verdict, 900)) << verdict;
        }
    };
    check_rows();
    if (!on_postgres()) { // not for a wrong one
        EXPECT_NE(read_file(dir / "private" / "filers").find("F200 pbkdf2-sha256$10000$"),
                  std::string::npos);
    }
    service.reset();
    service = serve();
    const int restarted = service->port();
    auto upload_again = [&](const char* filer, const char* from) {
        return converse(restarted, upload_request("IRS1", filer, password, "h\r\n"), from);
    };
    EXPECT_TRUE(told_to_wait(upload_again("F100", "127.0.0.2"), 900));

    ASSERT_EQ(command({"locks"}, {}, &output), 0);
    EXPECT_NE(output.find("filer-at-address\tF100\t127.0.0.2\t20"), std::string::npos) << output;
    EXPECT_NE(output.find("filer\tF400\t-\t20"), std::string::npos) << output;
    ASSERT_EQ(command({"unlock", "--filer", "F100", "--address", "127.0.0.2"}, {}, &output), 0);
    EXPECT_EQ(output.rfind("Unlocked lock=filer-at-address filer=F100 address=127.0.0.2 until=", 0),
              0u)
        << output;
    EXPECT_TRUE(accepted(upload_again("F100", "127.0.0.2")));
    EXPECT_TRUE(told_to_wait(upload_again("F200", "127.0.0.5"), 900)); // still locked
    ASSERT_EQ(command({"unlock", "--filer", "F400"}, {}, &output), 0);
    EXPECT_TRUE(accepted(upload_again("F400", "127.0.0.20")));

    ASSERT_TRUE(wait_for_text(dir / "service.log", "unlock=filer filer=F400 until="));
    const std::string text = log();
    for (const char* line : {"lock=filer-at-address filer=F100 address=127.0.0.2 until=20",
                             "lock=filer-at-address filer=F200 address=127.0.0.5 until=20",
                             "lock=filer filer=F400 until=20",
                             "unlock=filer-at-address filer=F100 address=127.0.0.2 until=20"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("lock=address"), std::string::npos);
    EXPECT_EQ(text.find("wrong-pw-7"), std::string::npos);
}

// A recorded request sent again, re-framed with marker packets and other
// packet lengths, is refused before its password is looked at: replays of
// a genuine request clear no count, and replays of a wrong guess add none.
TEST_F(service_test, re_framed_replays_are_refused_and_count_nothing) {
    auto service = serve();
    const int port = service->port();
    ASSERT_TRUE(client.import(read_file(dir / "service-key.asc")));
    const std::string genuine =
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password, "r\r\n"));
    const std::string guess =
        client.encrypt_to(service_user, upload_request("IRS1", "F100", "guess", "r\r\n"));
    auto send = [&](const std::string& armoured, const char* from) {
        line_peer peer(connect_loopback(port, from));
        open(peer);
        peer.send(wire_form(armoured));
        return peer.read_line();
    };
    int round = 0;
    auto reframed = [&round](const std::string& armoured) {
        const auto packets = split_packets(dearmor(armoured));
        const framing how[] = {framing::new_five_octet, framing::old_four_octet,
                               framing::partial_512};
        ++round;
        return enarmor(frame_packets(packets, how[round % 3], round));
    };
    ASSERT_TRUE(accepted(send(genuine, "127.0.0.1")));
    EXPECT_EQ(send(guess, "127.0.0.4"), "REFUSED: unknown filer or wrong password");
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(send(reframed(guess), "127.0.0.4"), "REFUSED: replayed request");
    // Four rounds of three guesses, each round followed by the genuine
    // request re-framed: 13 guesses in all lock the address out at the fifth.
    int guesses = 1;
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 3; ++i, ++guesses) {
            const std::string verdict = converse(
                port, upload_request("IRS1", "F100", "g" + std::to_string(guesses), "x\r\n"),
                "127.0.0.4");
            if (guesses < 5)
                EXPECT_EQ(verdict, "REFUSED: unknown filer or wrong password") << guesses;
            else
                EXPECT_TRUE(told_to_wait(verdict, 900)) << guesses << " " << verdict;
        }
        EXPECT_EQ(send(reframed(genuine), "127.0.0.4"), "REFUSED: replayed request");
    }
    EXPECT_EQ(filings(), 1u); // the genuine one

    // A genuine request spoiled after its header (its last bytes changed, so
    // that its integrity check fails) is refused and clears nothing either.
    for (int i = 0; i < 4; ++i)
        converse(port, upload_request("IRS1", "F100", "h" + std::to_string(i), "x\r\n"),
                 "127.0.0.6");
    std::string spoiled = dearmor(client.encrypt_to(
        service_user, upload_request("IRS1", "F100", password, random_lines(1 << 20))));
    spoiled[spoiled.size() - 3] ^= 0x55;
    EXPECT_EQ(send(enarmor(spoiled), "127.0.0.6"), "REFUSED: the request cannot be decrypted");
    converse(port, upload_request("IRS1", "F100", "h4", "x\r\n"), "127.0.0.6");
    EXPECT_TRUE(told_to_wait(
        converse(port, upload_request("IRS1", "F100", password, "x\r\n"), "127.0.0.6"), 900));
}

// The same ciphertext again, even re-wrapped in other armour lines, is a
// replay; the same filing encrypted afresh is not.
TEST_F(service_test, replayed_request_is_refused_also_after_a_restart) {
    auto service = serve();
    line_peer first(connect_loopback(service->port()));
    open(first);
    const std::string armoured =
        client.encrypt_to(service_user, upload_request("IRS1", "F100", password, "r\r\n"));
    first.send(wire_form(armoured));
    const std::string accepted = first.read_line();
    ASSERT_EQ(accepted.rfind("ACCEPTED ", 0), 0u);

    std::string rewrapped; // LF line ends, shorter lines, no checksum line
    for (std::size_t at = 0, lf; at < armoured.size(); at = lf + 1) {
        lf = armoured.find('\n', at);
        std::string line = armoured.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() == 5 && line[0] == '=') continue;
        const bool body = line.size() > 40 && line.find(':') == std::string::npos;
        rewrapped += body ? line.substr(0, 40) + "\n" + line.substr(40) + "\n" : line + "\n";
    }
    auto replay = [&](const std::string& text) {
        line_peer peer(connect_loopback(service->port(), "127.0.0.4"));
        open(peer);
        peer.send(text);
        return peer.read_line();
    };
    rewrapped += "\x1a\n";
    EXPECT_EQ(replay(wire_form(armoured)), "REFUSED: replayed request");
    EXPECT_EQ(replay(rewrapped), "REFUSED: replayed request");
    service.reset();
    service = serve();
    EXPECT_EQ(replay(rewrapped), "REFUSED: replayed request");
    // The same filing freshly encrypted is no replay: it is answered as the
    // repeat it is, with the first receipt, and stored once.
    EXPECT_EQ(converse(service->port(), upload_request("IRS1", "F100", password, "r\r\n")),
              accepted);
    EXPECT_EQ(filings(), 1u);
    EXPECT_TRUE(wait_for_text(dir / "service.log", "replayed request"));
}

// Two services on one folder (as behind a balancer) share what they have
// accepted: a request accepted by either is a replay at the other, also
// when it was accepted after both had started.
TEST_F(service_test, replayed_request_is_refused_by_another_service_on_the_same_folder) {
    // One folder store is served by one service; a database by many.
    if (!on_postgres()) GTEST_SKIP() << "a second service on one folder store does not start";
    auto first = serve();
    auto second = serve();
    const auto accepted_then_replayed = [&](service_process& at, service_process& replay_at,
                                            const std::string& filing) {
        SCOPED_TRACE(filing);
        line_peer peer(connect_loopback(at.port()));
        open(peer);
        const std::string wire = wire_form(client.encrypt_to(
            service_user, upload_request("IRS1", "F100", password, filing + "\r\n")));
        peer.send(wire);
        EXPECT_EQ(peer.read_line().rfind("ACCEPTED ", 0), 0u);
        line_peer again(connect_loopback(replay_at.port(), "127.0.0.4"));
        open(again);
        again.send(wire);
        EXPECT_EQ(again.read_line(), "REFUSED: replayed request");
    };
    accepted_then_replayed(*first, *second, "one");
    accepted_then_replayed(*second, *first, "two");
    EXPECT_EQ(filings(), 2u);
}

} // namespace
} // namespace kestrane::test

namespace kestrane::test {
namespace {

// Digests are kept for 30 days: older ones leave the file at start and at
// every reload, so that a service that runs for months does not grow.
TEST_F(service_test, replay_record_forgets_digests_older_than_30_days) {
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string old_line = std::string(64, 'a') + " " + std::to_string(now - 31 * 86400);
    const std::string recent_line = std::string(64, 'b') + " " + std::to_string(now - 29 * 86400);
    box.write("svc/private/replays", old_line + "\n" + recent_line + "\n");
    auto service = serve();
    EXPECT_EQ(read_file(dir / "private" / "replays"), recent_line + "\n");
    const std::string older = std::string(64, 'c') + " " + std::to_string(now - 40 * 86400);
    std::ofstream(dir / "private" / "replays", std::ios::app) << older << "\n";
    service->signal(SIGHUP);
    ASSERT_TRUE(wait_for_text(dir / "service.log", "reloaded"));
    EXPECT_EQ(read_file(dir / "private" / "replays"), recent_line + "\n");
}

} // namespace
} // namespace kestrane::test
