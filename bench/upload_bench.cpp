// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// upload_bench - what the client adds to a large upload. A 100 MB filing is
// uploaded by the library alone (upload_file, no hooks) and through MVload's
// Upload command with its transcript, status bar and library message box live
// (the settings sheet and any prompt answered at once by a robot), twice over:
// onto a folder standing in for drive A:, and over TCP/IP to a kestrane-service
// on loopback (encryption, armour, the line-by-line send and the service's
// verdict included; the two kinds of run alternate so that both see the same
// machine). Then the progress pane's share: the counts a line-by-line send of
// 100 MB would report (one per 64-byte armoured line) go through the client's
// progress hook and, as the baseline, through a hook that only takes the text.
// The goal is a client no slower than 1.2 times the library.
//
// Run headless: QT_QPA_PLATFORM=offscreen build/bin/upload_bench [MB] [--table]
// (it works in a private folder under $TMPDIR and removes it). With --table
// it prints one tab-separated line per case on standard output:
// case, ours, baseline, unit, ratio, peak_MB; the report goes to standard error.
#include "app_zevload.h"
#include "dlg_zevload.h"
#include "filing_service.h"
#include "frame_main.h"
#include "kestrane.h"
#include "modal_driver.h"
#include "viewscrl_base.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* const agency = "MV01";
const char* const filer_id = "BENCH-FILER";
const char* const filer_password = "bench password";

void set(char* field, std::size_t size, const char* value) {
    std::strncpy(field, value, size - 1);
    field[size - 1] = '\0';
}
#define SET(field, value) set(field, sizeof field, value)

double peak_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void remove_contents(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

int answer_ok(void*, void*, const char*, const char*, int, int) {
    return KESTRANE_IDOK;
}

volatile std::size_t taken = 0;
void take_text(const char* text) {
    if (text != nullptr) taken = taken + static_cast<unsigned char>(text[0]);
}

// Formats the counts as the library does and hands them to `hook`.
double progress_run_ms(kestrane_text_hook hook, long bytes, long step) {
    const auto start = clock_type::now();
    char text[32];
    for (long count = step; count <= bytes; count += step) {
        std::snprintf(text, sizeof text, "%ld", count);
        hook(text);
    }
    hook(nullptr);
    return ms_since(start);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    long megabytes = 100;
    bool table = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0)
            table = true;
        else
            megabytes = std::atol(argv[i]);
    }
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: upload_bench [MB] [--table]\n");
        return 2;
    }
    // The report goes where the table does not.
    std::FILE* report = table ? stderr : stdout;
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    const fs::path root = work.path().toStdString();
    const fs::path drive = root / "driveA";
    ::setenv("KESTRANE_DRIVE_A", drive.c_str(), 1);

    const fs::path filing = root / "large.pdp";
    {
        std::ofstream out(filing, std::ios::binary);
        const std::string line(63, 'F');
        for (long i = 0; i < megabytes * 1024 * 1024 / 64; ++i) out << line << '\n';
    }
    const fs::path small = root / "small.pdp";
    std::ofstream(small, std::ios::binary) << "WARM UP\n";
    const long bytes = static_cast<long>(fs::file_size(filing));
    const auto fresh_drive = [&] {
        fs::remove_all(drive);
        fs::create_directories(drive);
        std::ofstream(drive / ".kestrane-medium").flush(); // stands in for a mounted medium
    };
    constexpr int rounds = 3;
    const int16_t no = 0;

    // The service, and the library's keyrings and trust in this folder.
    std::unique_ptr<kestrane::test::filing_service> service;
    try {
        service = std::make_unique<kestrane::test::filing_service>(root / "svc", agency, filer_id,
                                                                   filer_password);
        service->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    ::setenv("KESTRANE_TRUSTED_KEYS", service->trusted_keys().c_str(), 1);
    ::setenv("KESTRANE_PASSPHRASE", "bench pass phrase", 1);
    SET(PGPKM.pubring, (root / "keyrings" / "pubring.pgp").c_str());
    SET(PGPKM.pvtring, (root / "keyrings" / "secring.pgp").c_str());
    SET(PGPKM.PGPuser, "Bench Filer <bench@example.org>");
    SET(INI.FilerID, filer_id);
    SET(INI.Entity, agency);
    SET(INI.TCPHost, service->host().c_str());
    SET(INI.FilerFAX, "");
    SET(INI.FilerEmail, "bench@example.org"); // the sheet asks for a fax or an e-mail address
    SET(INI.SuperID, "");
    SET(INI.FeedbackFile, "");

    // The library alone onto the diskette folder.
    std::vector<double> alone;
    kestrane_set_message_box_handler(&answer_ok, nullptr);
    for (int i = 0; i < rounds; ++i) {
        fresh_drive();
        INI.Comm_Method = KESTRANE_METHOD_DRIVE_A;
        const auto start = clock_type::now();
        const int16_t result = upload_file(filing.c_str(), &no, &no);
        alone.push_back(ms_since(start));
        if (result != KESTRANE_DONE) return 1;
    }

    // Prepares the keyrings and trusts the service once, outside the timings.
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    SET(INI.FilerPassword, filer_password);
    if (upload_file(small.c_str(), &no, &no) != KESTRANE_DONE) {
        std::fprintf(stderr, "the warm-up upload to kestrane-service failed\n");
        return 1;
    }

    // Through the client's Upload command onto the diskette folder.
    app_MVload client;
    if (!client.InitInstance({})) return 1;
    std::vector<double> through;
    for (int i = 0; i < rounds; ++i) {
        fresh_drive();
        modal_driver robot;
        robot
            .then("dlg_ZEVload",
                  [](QWidget* w) {
                      auto* sheet = static_cast<dlg_ZEVload*>(w);
                      sheet->page_upld_dnld.methods->button(KESTRANE_METHOD_DRIVE_A)
                          ->setChecked(true);
                      sheet->OnOK();
                  })
            .then("QMessageBox", [](QWidget* w) {
                static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
            });
        const auto start = clock_type::now();
        client.OpenDocumentFile(QString::fromStdString(filing.string()));
        client.wait_for_transfer(); // the command returns once its transfer has started
        through.push_back(ms_since(start));
        if (!robot.finished() || !fs::exists(drive / "large.pdp")) return 1;
    }

    // Over TCP/IP, the library alone and the client's command in turns.
    const kestrane_text_hook client_message = INI.message_callback;
    const kestrane_text_hook client_progress = INI.progress_callback;
    std::vector<double> tcp_alone;
    std::vector<double> tcp_through;
    for (int i = 0; i < rounds; ++i) {
        remove_contents(service->inbox());
        INI.Comm_Method = KESTRANE_METHOD_TCPIP;
        SET(INI.FilerPassword, filer_password);
        INI.message_callback = nullptr;
        INI.progress_callback = nullptr;
        auto start = clock_type::now();
        const int16_t result = upload_file(filing.c_str(), &no, &no);
        tcp_alone.push_back(ms_since(start));
        INI.message_callback = client_message;
        INI.progress_callback = client_progress;
        if (result != KESTRANE_DONE) {
            std::fprintf(stderr, "the library's upload to kestrane-service failed\n");
            return 1;
        }

        remove_contents(service->inbox());
        modal_driver robot;
        robot.then("dlg_ZEVload", [](QWidget* w) {
            auto* sheet = static_cast<dlg_ZEVload*>(w);
            sheet->page_upld_dnld.methods->button(KESTRANE_METHOD_TCPIP)->setChecked(true);
            sheet->page_upld_dnld.edit(1000)->setText(filer_password);
            sheet->OnOK();
        });
        // The journal knows the filing as accepted (the library alone just
        // sent it): the client asks before sending it again.
        robot.then("QMessageBox", [](QWidget* w) {
            static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
        });
        start = clock_type::now();
        client.OpenDocumentFile(QString::fromStdString(filing.string()));
        client.wait_for_transfer(); // the command returns once its transfer has started
        tcp_through.push_back(ms_since(start));
        const viewscrl_base* view = client.main_frame()->active_view();
        if (!robot.finished() || view == nullptr || view->lines.count == 0 ||
            std::strcmp(view->lines.data[view->lines.count - 1].c_str(), "Succeeded") != 0) {
            std::fprintf(stderr, "the client's upload to kestrane-service did not succeed\n");
            return 1;
        }
    }
    const int service_status = service->stop();

    // The progress pane under the counts of a line-by-line send.
    const double hook_alone = progress_run_ms(&take_text, bytes, 64);
    const double hook_client = progress_run_ms(&progress_callback, bytes, 64);

    const double a = median(alone);
    const double c = median(through);
    const double ta = median(tcp_alone);
    const double tc = median(tcp_through);
    const double peak = peak_mb();
    std::fprintf(report, "upload of %ld MB, median of %d\n", megabytes, rounds);
    std::fprintf(report, "  onto a diskette folder\n");
    std::fprintf(report, "    library alone          %9.1f ms\n", a);
    std::fprintf(report, "    through the client     %9.1f ms   ratio %.2f\n", c, c / a);
    std::fprintf(report, "  over TCP/IP to kestrane-service on loopback\n");
    std::fprintf(report, "    library alone          %9.1f ms\n", ta);
    std::fprintf(report, "    through the client     %9.1f ms   ratio %.2f\n", tc, tc / ta);
    std::fprintf(report, "  (client: sheet and prompt answered by a robot; goal ratio <= 1.2)\n");
    std::fprintf(report, "progress counts of a %ld MB send, one per 64-byte line (%ld counts)\n",
                 megabytes, bytes / 64);
    std::fprintf(report, "  to a hook that takes the text   %9.1f ms\n", hook_alone);
    std::fprintf(report, "  to the client's status bar      %9.1f ms   ratio %.2f\n", hook_client,
                 hook_client / hook_alone);
    std::fprintf(report, "  added by the client             %9.1f ms   %.2f of the upload alone\n",
                 hook_client - hook_alone, (hook_client - hook_alone) / a);
    std::fprintf(report, "process peak memory %.1f MB; kestrane-service ended with %d\n", peak,
                 service_status);
    if (table) {
        std::printf("client upload %ld MB diskette\t%.1f\t%.1f\tms\t%.2f\t%.1f\n", megabytes, c, a,
                    c / a, peak);
        std::printf("client upload %ld MB tcp service\t%.1f\t%.1f\tms\t%.2f\t%.1f\n", megabytes, tc,
                    ta, tc / ta, peak);
        std::printf("client progress hook %ld counts\t%.1f\t%.1f\tms\t%.2f\t-\n", bytes / 64,
                    hook_client, hook_alone, hook_client / hook_alone);
    }
    return service_status == 0 ? 0 : 1;
}
