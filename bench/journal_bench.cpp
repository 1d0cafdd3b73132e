// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// What the filing journal costs a transfer, against a baseline measured in
// the same run:
//   - the look-up before an upload (kestrane_prior_upload: the filing's
//     digest as sent, then the query) against sha256sum of the file, five
//     rounds alternated;
//   - the row of one transfer (opened, written at the start, brought up to
//     date when the request is sent, completed at the end) against one
//     durable write of a small file (write, fsync, rename), the least a
//     crash-proof record can cost.
//   kestrane_journal_bench [MB] [--table]
#include "baseline.h"
#include "engine/settings.h"
#include "engine/transfer_journal.h"
#include "kestrane.h"
#include "table.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrane;
using kestrane::bench::since;

namespace {

void durable_write(const fs::path& path, const std::string& text) {
    const fs::path tmp = path.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, text.data(), text.size()) < 0) std::perror("write");
    ::fsync(fd);
    ::close(fd);
    fs::rename(tmp, path);
}

} // namespace

int main(int argc, char** argv) {
    const bench::table_output table(argc, argv);
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const fs::path dir =
        fs::temp_directory_path() / ("kestrane-journal-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    copy_text(PGPKM.pubring, (dir / "pubring.pgp").c_str());
    copy_text(PGPKM.pvtring, (dir / "secring.pgp").c_str());
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    copy_text(INI.TCPHost, "filing.example:667");
    copy_text(INI.Entity, "AG-7");
    copy_text(INI.FilerID, "F-100");

    const fs::path filing = dir / "filing.pdp";
    bench::write_filing(filing, megabytes * 1024 * 1024);

    // Five rounds, alternated: the look-up (which digests the filing) and
    // sha256sum on the same file, as a person would digest it.
    bench::samples lookup, digest;
    char text[KESTRANE_TEXT_SIZE];
    for (int round = 0; round < 5; ++round) {
        // Touched as a filing freshly written is: the look reads it (the look
        // at a file left alone since an earlier one is remembered, which is
        // no look-up to time).
        fs::last_write_time(filing, fs::file_time_type::clock::now());
        auto start = std::chrono::steady_clock::now();
        kestrane_prior_upload(filing.c_str(), text, sizeof text);
        lookup.add(since(start));
        start = std::chrono::steady_clock::now();
        bench::run({"/usr/bin/sha256sum", filing.string()});
        digest.add(since(start));
    }
    std::printf("look-up before an upload of %zu MB: %.3f s; sha256sum of the file %.3f s\n",
                megabytes, lookup.median(), digest.median());
    table.row("journal: look-up before a " + std::to_string(megabytes) +
                  " MB upload (vs sha256sum of the filing)",
              lookup, digest, "s", "-");

    constexpr int transfers = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < transfers; ++i)
        journaled_transfer(filing.c_str(), nullptr, true, [] {
            journal_request_sent(std::string(64, 'a'), 1000, 2000);
            journal_verdict("ACCEPTED 1", true);
            return KESTRANE_DONE;
        });
    const double rows = since(start) / transfers;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < transfers; ++i) durable_write(dir / "record.txt", std::string(600, 'r'));
    const double durable = since(start) / transfers;
    std::printf("journal row of one transfer: %.2f ms; one durable small-file write %.2f ms\n",
                rows * 1000, durable * 1000);
    table.row("journal: the row of one transfer", rows * 1000, durable * 1000, "ms");
    fs::remove_all(dir);
    return 0;
}
