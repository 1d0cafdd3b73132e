// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The fixture of the end-to-end runs: the transfer library in this process as
// the filer's side, a live_service of the test's own as the agency's, over
// loopback TCP or a modem line on a pseudo-terminal.
#pragma once

#include "live_service.h"
#include "pgp/key_manager.h"
#include "pgp_fixture.h"
#include "wait.h"

#include <algorithm>
#include <functional>
#include <memory>

namespace kestrane::test {

namespace fs = std::filesystem;

enum class line_kind { tcp, modem };
inline void PrintTo(line_kind kind, std::ostream* os) {
    *os << (kind == line_kind::tcp ? "tcp" : "modem");
}

class e2e_test : public pgp_test {
  protected:
    void SetUp() override {
        pgp_test::SetUp();
        service = std::make_unique<live_service>(sb().root() / "svc");
        // The client proves the service key against the service's own authority.
        sb().setenv("KESTRANE_TRUSTED_KEYS", service->trust_file().c_str());
        initialize_parameter(AGENCYID, e2e_agency.c_str());
        copy_text(INI.Entity_dnld, e2e_agency.c_str());
        initialize_parameter(FILERID, e2e_filer.c_str());
        initialize_parameter(FILERPASSWD, e2e_password.c_str());
    }
    void TearDown() override {
        service.reset();
        pgp_test::TearDown();
    }

    void serve(line_kind kind, const std::string& modem_answer = {}) {
        if (kind == line_kind::tcp) {
            const std::string host = service->serve_tcp();
            INI.Comm_Method = KESTRANE_METHOD_TCPIP;
            initialize_parameter(TCPHOST, host.c_str());
            copy_text(INI.TCPHost_dnld, host.c_str());
            return;
        }
        const fs::path link = sb().root() / "modem";
        service->serve_modem(link, modem_answer);
        sb().setenv("KESTRANE_COM3", link.c_str());
        INI.Comm_Method = KESTRANE_METHOD_DIALUP;
        COMstate.COMport = 3;
        copy_text(COMstate.COMdial, "ATDT5550100");
        copy_text(COMstate.COMdial_dnld, "ATDT5550199");
    }

    // Each transfer must leave no scratch file and no open descriptor behind.
    // A peer on a thread of this process (a relay) may still be closing its
    // side of the line as the transfer returns: its descriptors are let go.
    int16_t checked(const std::function<int16_t()>& transfer) {
        const int descriptors = open_descriptors();
        const int16_t result = transfer();
        wait_until([&] { return open_descriptors() <= descriptors; }, std::chrono::seconds(10));
        EXPECT_EQ(open_descriptors(), descriptors) << "the transfer kept a descriptor";
        EXPECT_EQ(scratch_files_in(sb().tmp()), std::vector<std::string>{});
        EXPECT_EQ(captured::progress.back(), "<end>");
        return result;
    }
    // The password is a parameter of each call (the library wipes it after one).
    int16_t upload(const fs::path& filing) {
        initialize_parameter(FILERPASSWD, filer_password.c_str());
        return checked([&] { return upload_file(filing.c_str(), nullptr, nullptr); });
    }
    int16_t download(const std::string& remote, const fs::path& local) {
        return checked([&] { return download_file(remote.c_str(), local.c_str()); });
    }

    std::string filer_password = e2e_password;

    std::string verdict() const {
        const std::string prefix = "    Server response : ";
        for (auto it = captured::messages.rbegin(); it != captured::messages.rend(); ++it)
            if (it->rfind(prefix, 0) == 0) return it->substr(prefix.size());
        return "<no verdict>";
    }
    bool transcript_has(const std::string& line) const {
        return std::find(captured::messages.begin(), captured::messages.end(), line) !=
               captured::messages.end();
    }
    // The state the journal gave the latest transfer.
    static std::string newest_state() {
        std::string state;
        kestrane_journal_list(
            nullptr, nullptr, nullptr, 1,
            [](void* context, const kestrane_journal_entry* e) {
                *static_cast<std::string*>(context) = e->state;
                return 0;
            },
            &state);
        return state;
    }

    std::unique_ptr<live_service> service;
};

} // namespace kestrane::test
