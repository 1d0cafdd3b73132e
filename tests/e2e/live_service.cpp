// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "live_service.h"

#include "sandbox.h"

#include <gtest/gtest.h>

namespace kestrane::test {

namespace fs = std::filesystem;

// Runs a service for one test out of a single folder. Construction fills that folder through the
// service's own commands, and a serve call then starts a process on it, held in process_. The log
// and stored filings are read straight from the folder, so they need no connection to the process.
// The free functions at the end look for descriptors and scratch files left behind.
live_service::live_service(fs::path dir) : dir_(std::move(dir)) {
    std::string output;
    EXPECT_EQ(run_service({"init", dir_.string(), "--agency", "AG-1", "--agency", e2e_agency}, {},
                          &output),
              0)
        << output;
    // Few hash rounds: the tests check the password, not the hash's cost.
    EXPECT_EQ(run_service({"add-filer", dir_.string(), e2e_filer, "--iterations", "10000"},
                          e2e_password + "\n", &output),
              0)
        << output;
}

std::string live_service::serve_tcp(const std::string& listen,
                                    const std::vector<std::string>& options) {
    std::vector<std::string> args{"serve", dir_.string(), "--listen", listen};
    args.insert(args.end(), options.begin(), options.end());
    // The new process is constructed before the assignment destroys any earlier one, so the two
    // can briefly overlap.
    process_ = std::make_unique<service_process>(args);
    return listen.substr(0, listen.rfind(':') + 1) + std::to_string(process_->port());
}

void live_service::serve_modem(const fs::path& link, const std::string& answer) {
    std::vector<std::string> args{"serve", dir_.string(), "--modem", link.string()};
    if (!answer.empty()) args.insert(args.end(), {"--modem-answer", answer});
    process_ = std::make_unique<service_process>(args);
}

std::string live_service::log() const {
    return read_file(dir_ / "service.log");
}

std::optional<std::string> live_service::stored_filing(const std::string& verdict) const {
    const auto at = verdict.find("ACCEPTED ");
    if (at == std::string::npos) return std::nullopt;
    // The 9 skips "ACCEPTED "; all text after it becomes the file name, so "ACCEPTED R-1" looks
    // for R-1.pdp.
    const fs::path stored = inbox() / (verdict.substr(at + 9) + ".pdp");
    if (!fs::is_regular_file(stored)) return std::nullopt;
    return read_file(stored);
}

int open_descriptors() {
    int count = 0;
    // The iterator's own descriptor is listed too, which cancels out when two counts are compared.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The cryptography library opens its random device once for the
        // whole process; that is not a transfer's descriptor.
        if (fs::read_symlink(entry.path(), ec) != "/dev/urandom") ++count;
    }
    return count;
}

std::vector<std::string> scratch_files_in(const fs::path& folder) {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("zev", 0) == 0)
            left.push_back(entry.path().filename().string());
    return left;
}

} // namespace kestrane::test
