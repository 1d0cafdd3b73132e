// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What the filing benchmarks share: filing-like text, running programs, and
// the baseline that every transfer is measured against in the same run: the
// rnp tool doing the same OpenPGP work on the same file, and socat carrying
// the same bytes over loopback.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrane::bench {

// Fixed-layout records like a real filing, CR LF line ends; the same seed
// always gives the same text.
class filing_lines {
  public:
    // The next record, CR LF included.
    const std::string& next();

  private:
    std::string line_;
    unsigned long long seed_ = 42;
    unsigned number_ = 0;
};

// At least `bytes` of filing text, whole records.
std::string filing_text(std::size_t bytes);
// The same text written to `path` a record at a time (never held whole).
bool write_filing(const std::filesystem::path& path, std::size_t bytes);

// Starts `argv` with standard output on `out_fd` (or inherited) and standard
// error on /dev/null; -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, int out_fd = -1);
// Runs `argv` to its end with `input` on standard input; true on status 0.
bool run(const std::vector<std::string>& argv, const std::string& input = {});

double since(std::chrono::steady_clock::time_point start);
// The peak resident memory of a live process, in KB (VmHWM), or -1.
long peak_kb(pid_t pid);
// True when the two files hold the same bytes (read in pieces).
bool same_content(const std::filesystem::path& a, const std::filesystem::path& b);

// The rnp tool with a keyring home of its own.
class rnp_tool {
  public:
    explicit rnp_tool(std::filesystem::path home);
    bool import(const std::filesystem::path& keys) const;
    // Opens `in` (decrypts, and checks any signature) into `out`, unlocking
    // the secret key with `password` when one is given.
    bool open(const std::filesystem::path& in, const std::filesystem::path& out,
              const std::string& password = {}) const;
    // Encrypts `in` to `recipient`, signed by `signer` unless it is empty;
    // armoured when asked, as the filing protocol's text is; compressed with
    // ZLIB at `zlib_level`, or not at all for 0.
    bool seal(const std::filesystem::path& in, const std::filesystem::path& out,
              const std::string& recipient, const std::string& signer, bool armour,
              int zlib_level = 0) const;
    // The same sealing as a shell command line from `in` to standard output,
    // with the signer's key unlocked by `password` when one is given.
    std::string seal_command(const std::filesystem::path& in, const std::string& recipient,
                             const std::string& signer, bool armour, int zlib_level,
                             const std::string& password = {}) const;
    // Opening as a shell command line from standard input into `out`, then
    // an fsync of `out` (coreutils sync with a file name).
    std::string open_command(const std::filesystem::path& out,
                             const std::string& password = {}) const;

  private:
    std::filesystem::path home_;
};

// socat carrying `file` over loopback `port` into `received`; the 100 ms the
// listener is given to start is part of the call (see `carry_setup`).
bool carry(const std::filesystem::path& file, const std::filesystem::path& received, int port);
inline constexpr double carry_setup = 0.1;

// `text` in single quotes for /bin/sh.
std::string quoted(const std::string& text);

// The same work done by hand the way a person pipes it: `sender`'s standard
// output through socat over loopback `port` into socat on the receiving
// side, piped into `receiver` (both shell command lines). The receiver is
// started first and the sender's socat retries until it listens, so that
// nothing is slept or subtracted; the seconds run from starting the receiver
// to both ends being done, or -1 when either fails to start.
double pipe_over_loopback(const std::string& sender, const std::string& receiver, int port);
// The same with socat reading `file` itself on the sending side.
double file_over_loopback(const std::filesystem::path& file, const std::string& receiver, int port);

// A free loopback port (bound and released: good for the next few moments).
int free_port();

// Medians and ranges of repeated samples.
struct samples {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const {
        if (values.empty()) return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double low() const {
        return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
    }
    double high() const {
        return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    }
};

} // namespace kestrane::bench
