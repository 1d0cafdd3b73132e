// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Encryption and receipt of a large text filing through the toolkit layer,
// next to the rnp command-line tool on the same file, keys and settings
// (ZLIB level 6, armour) in the same run.
//
// It also times the first-use key generation (an EdDSA primary key with a
// Curve25519 encryption subkey, protected by a pass phrase) next to rnpkeys
// generating the same kind of key.
//
// Usage: kestrane_encrypt_bench [--table] [megabytes]   (default 100)
// Needs the rnp and rnpkeys programs (Debian package rnp) on PATH or in /usr/bin.
#include "pgp/toolkit.h"
#include "platform/spawn.h"
#include "table.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace fs = std::filesystem;
using namespace kestrane;

namespace {

constexpr const char* user_id = "Bench Filer";
// key_generation puts this between single quotes in a shell command, so it must not contain a
// single quote.
constexpr const char* passphrase = "benchmark only, thrown away";

// Filing-like text: fixed-layout records with varying numbers and words.
class filing_text {
  public:
    // Fills the buffer with as much text as fits and returns 0 once `total_` bytes are out, which
    // is how both the file writer and encrypt_stream learn of the end. An object can be read
    // through only once; a second pass needs a new one, which yields the same bytes because the
    // seed is fixed.
    std::size_t read(char* buffer, std::size_t size) {
        std::size_t n = 0;
        while (n < size && produced_ < total_) {
            // Both are 0 at the start, so the first call also makes the first line here.
            if (at_ == line_.size()) next_line();
            // The smallest of the room left, the rest of the line and the rest of the total. With
            // room for 100 bytes and lines of 70, it takes 70, then 30, and the next call resumes
            // at offset 30. The final line may be cut short to meet the total exactly.
            const std::size_t take = std::min({size - n, line_.size() - at_, total_ - produced_});
            std::copy_n(line_.data() + at_, take, buffer + n);
            at_ += take;
            n += take;
            produced_ += take;
        }
        return n;
    }
    explicit filing_text(std::size_t total) : total_(total) {}

  private:
    // Replaces the line once read has used it up, and rewinds `at_`. Lines run from 63 to 79 bytes
    // depending on the two words, well within the buffer.
    void next_line() {
        static const char* words[] = {"SALARY",  "TAX",         "INSTALMENT", "REFUND",
                                      "DEPOSIT", "WITHHOLDING", "CREDIT",     "ADJUSTMENT"};
        seed_ = seed_ * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned r = static_cast<unsigned>(seed_ >> 33);
        char text[160];
        const int len = std::snprintf(text, sizeof text,
                                      "%06u|2026-%02u-%02u|ACCT %09u|AMOUNT %10u.%02u|%s %s\r\n",
                                      ++line_no_, r % 12 + 1, r % 28 + 1, r % 1000000000u,
                                      r % 100000u, r % 100, words[r % 8], words[(r >> 8) % 8]);
        line_.assign(text, static_cast<std::size_t>(len));
        at_ = 0;
    }
    std::size_t total_, produced_ = 0, at_ = 0;
    std::string line_;
    unsigned long long seed_ = 42;
    unsigned line_no_ = 0;
};

// Runs `work` once and returns the wall time in seconds, whether it succeeded or not; the caller
// has to look at `ok` before trusting the figure.
double seconds(const std::function<bool()>& work, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// On Linux ru_maxrss is in KB and is a high-water mark: it never falls, so a later phase shows up
// only if it needs more than all earlier ones. Child processes such as rnp are not counted.
long peak_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool same_content(const fs::path& a, const fs::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::string p(1 << 16, '\0'), q(1 << 16, '\0');
    while (x && y) {
        x.read(p.data(), p.size());
        y.read(q.data(), q.size());
        if (x.gcount() != y.gcount() || p.compare(0, x.gcount(), q, 0, y.gcount()) != 0)
            return false;
    }
    // The loop ends when a read comes up short. Both streams must have stopped at end of file, so
    // a file that could not be opened gives false, while two empty files compare equal.
    return x.eof() && y.eof();
}

bool run_rnp(const std::vector<std::string>& args, const fs::path& log) {
    const char* rnp = fs::exists("/usr/bin/rnp") ? "/usr/bin/rnp" : "rnp";
    return platform::run_program(rnp, args, log.string());
}

// Best of `rounds` key generations into fresh rings, ours and rnpkeys'.
std::pair<double, double> key_generation(const fs::path& dir, int rounds) {
    // Larger than any real timing, so the first round replaces it.
    double ours = 1e9, theirs = 1e9;
    const char* rnpkeys = fs::exists("/usr/bin/rnpkeys") ? "/usr/bin/rnpkeys" : "rnpkeys";
    for (int i = 0; i < rounds; ++i) {
        // Each round gets new folders, so neither tool ever meets keys from an earlier round.
        const fs::path mine = dir / ("keygen-ours-" + std::to_string(i));
        const fs::path other = dir / ("keygen-rnp-" + std::to_string(i));
        fs::create_directories(mine);
        fs::create_directories(other);
        bool ok = false;
        ours = std::min(ours, seconds(
                                  [&] {
                                      return pgp::generate_key(user_id, passphrase,
                                                               (mine / "pubring.pgp").c_str(),
                                                               (mine / "secring.pgp").c_str()) ==
                                             pgp::pgp_ok;
                                  },
                                  ok));
        if (!ok) std::fprintf(stderr, "key generation failed\n");
        // Choice 22 of rnpkeys' expert menu: EdDSA with an X25519 subkey. The
        // folder is our own mkdtemp name, so the command line holds no outside text.
        const std::string command = std::string(rnpkeys) + " --homedir " + other.string() +
                                    " --generate-key --expert --userid 'Bench Filer' --password '" +
                                    passphrase + "' >/dev/null 2>&1";
        // This time includes starting a shell and rnpkeys, whereas the toolkit's key is made
        // inside this process.
        theirs = std::min(theirs, seconds(
                                      [&] {
                                          FILE* in = ::popen(command.c_str(), "w");
                                          if (in == nullptr) return false;
                                          std::fputs("22\n", in);
                                          // pclose waits for the command to finish, so the whole
                                          // generation falls within the timed span, and 0 means
                                          // that it exited with status 0.
                                          return ::pclose(in) == 0;
                                      },
                                      ok));
        if (!ok) std::fprintf(stderr, "rnpkeys --generate-key failed\n");
    }
    return {ours, theirs};
}

// A ratio below 1 means the toolkit was faster: 1.5 s against 2.0 s prints 0.75.
void row(const char* what, double ours, double baseline) {
    std::printf("%-28s %9.3f s %9.3f s %8.2f\n", what, ours, baseline, ours / baseline);
}

} // namespace

int main(int argc, char** argv) {
    const bench::table_output table(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::size_t size = megabytes * 1000 * 1000;
    char pattern[] = "/tmp/kestrane-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    const std::string pub = (dir / "pubring.gpg").string(), sec = (dir / "secring.gpg").string();
    const fs::path plain = dir / "filing.pdp", log = dir / "rnp.log";

    {
        filing_text text(size);
        std::ofstream out(plain, std::ios::binary);
        std::string buffer(1 << 16, '\0');
        while (const std::size_t n = text.read(buffer.data(), buffer.size()))
            out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    if (pgp::generate_key(user_id, passphrase, pub.c_str(), sec.c_str()) != pgp::pgp_ok) {
        std::fprintf(stderr, "key generation failed\n");
        return 1;
    }
    const std::string recipients = pgp::recipient_list(user_id);
    const fs::path ours_msg = dir / "ours.asc", ours_back = dir / "ours.out";
    const fs::path rnp_msg = dir / "rnp.asc", rnp_back = dir / "rnp.out";
    const fs::path stream_msg = dir / "stream.asc";
    bool ok_stream = false;

    // Five rounds, ours and rnp alternated: both encrypt with ZLIB level 1
    // (the library's level over TCP/IP) and armour, both decrypt the
    // library's message.
    const long rss_before = peak_rss_kb();
    bench::samples enc, dec, rnp_enc, rnp_dec;
    bool ok_enc = true, ok_dec = true, ok_rnp_enc = true, ok_rnp_dec = true;
    for (int round = 0; round < 5; ++round) {
        bool ok = false;
        enc.add(seconds(
            [&] {
                return pgp::encrypt_file(plain.c_str(), ours_msg.c_str(), recipients.c_str(),
                                         pub.c_str()) == pgp::pgp_ok;
            },
            ok));
        ok_enc = ok_enc && ok;
        rnp_enc.add(seconds(
            [&] {
                return run_rnp({"--homedir", dir.string(), "--encrypt", "-r", user_id, "--armor",
                                "--zlib", "-z", "1", "--overwrite", "--output", rnp_msg.string(),
                                plain.string()},
                               log);
            },
            ok));
        ok_rnp_enc = ok_rnp_enc && ok;
        dec.add(seconds(
            [&] {
                int status = 1;
                char signer[256], date[32];
                return pgp::receive_file(ours_msg.c_str(), ours_back.c_str(), passphrase, &status,
                                         signer, sizeof signer, date, sizeof date, pub.c_str(),
                                         sec.c_str()) == pgp::pgp_ok;
            },
            ok));
        ok_dec = ok_dec && ok;
        rnp_dec.add(seconds(
            [&] {
                return run_rnp({"--homedir", dir.string(), "--decrypt", "--password", passphrase,
                                "--overwrite", "--output", rnp_back.string(), ours_msg.string()},
                               log);
            },
            ok));
        ok_rnp_dec = ok_rnp_dec && ok;
    }
    const double t_enc = enc.median(), t_dec = dec.median();
    const double t_rnp_enc = rnp_enc.median(), t_rnp_dec = rnp_dec.median();
    const long rss_file = peak_rss_kb();
    filing_text source(size);
    const double t_stream = seconds(
        [&] {
            return pgp::encrypt_stream([&](char* b, std::size_t n) { return source.read(b, n); },
                                       stream_msg.c_str(), recipients.c_str(),
                                       pub.c_str()) == pgp::pgp_ok;
        },
        ok_stream);
    const long rss_stream = peak_rss_kb();

    const double ours_ratio = static_cast<double>(fs::file_size(ours_msg)) / size;
    const double rnp_ratio =
        fs::exists(rnp_msg) ? static_cast<double>(fs::file_size(rnp_msg)) / size : 0;
    std::printf("plain text: %zu MB of filing-like text\n", megabytes);
    std::printf("%-28s %11s %11s %8s\n", "", "toolkit", "rnp CLI", "ratio");
    row("encrypt (ZLIB 1, armour)", t_enc, t_rnp_enc);
    row("decrypt our message", t_dec, t_rnp_dec);
    std::printf("%-28s %11.3f %11.3f   (goal <= 0.4)\n", "armoured size / file size", ours_ratio,
                rnp_ratio);
    std::printf("%-28s %9.3f s   peak RSS %ld KB -> %ld KB (file phase %ld KB)\n",
                "encrypt from a reader", t_stream, rss_file, rss_stream, rss_file - rss_before);
    std::printf("line time at 1,900 B/s: %.0f s for the armoured message\n",
                static_cast<double>(fs::file_size(ours_msg)) / 1900);
    const auto [t_keygen, t_rnp_keygen] = key_generation(dir, 3);
    row("first-use key generation", t_keygen, t_rnp_keygen);
    const bool round_trip = ok_dec && same_content(plain, ours_back);
    const bool rnp_round_trip = ok_rnp_dec && same_content(plain, rnp_back);
    std::printf("checks: toolkit round trip %s, rnp opens our message %s, rnp encrypt %s, "
                "stream %s\n",
                round_trip ? "ok" : "FAILED", rnp_round_trip ? "ok" : "FAILED",
                ok_rnp_enc ? "ok" : "FAILED", ok_stream && ok_enc ? "ok" : "FAILED");
    const std::string mb = std::to_string(megabytes) + " MB";
    table.row("encrypt " + mb + ", ZLIB 1, armour (vs rnp --encrypt --armor --zlib -z 1)", enc,
              rnp_enc, "s", "-", rss_file / 1024.0);
    table.row("decrypt " + mb + " of our message (vs rnp --decrypt of it)", dec, rnp_dec, "s", "-",
              rss_file / 1024.0);
    table.row("first-use key generation (vs rnpkeys)", t_keygen * 1000, t_rnp_keygen * 1000, "ms");
    fs::remove_all(dir);
    return round_trip && rnp_round_trip && ok_rnp_enc && ok_stream ? 0 : 1;
}
