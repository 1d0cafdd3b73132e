// upload_bench - what the client adds to a large upload. A 100 MB filing is
// uploaded onto a folder standing in for drive A: twice over: by the library
// alone (upload_file, no hooks), and through MVload's Upload command with its
// transcript, status bar and library message box live (the settings sheet and
// the diskette prompt answered at once by a robot). Then the progress pane's
// share: the counts a line-by-line send of 100 MB would report (one per
// 64-byte armoured line) go through the client's progress hook and, as the
// baseline, through a hook that only takes the text. Prints the figures and
// both ratios; the goal is a client no slower than 1.2 times the library.
//
// Run headless: QT_QPA_PLATFORM=offscreen build/bin/upload_bench [--table] [MB]
// (it works in a private folder under $TMPDIR and removes it).
#include "app_zevload.h"
#include "dlg_zevload.h"
#include "frame_main.h"
#include "kestrane.h"
#include "modal_driver.h"
#include "table.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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
    const kestrane::bench::table_output table(argc, argv);
    QApplication app(argc, argv);
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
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
    const long bytes = static_cast<long>(fs::file_size(filing));
    const auto fresh_drive = [&] {
        fs::remove_all(drive);
        fs::create_directories(drive);
    };
    constexpr int rounds = 3;

    // The library alone.
    std::vector<double> alone;
    kestrane_set_message_box_handler(&answer_ok, nullptr);
    for (int i = 0; i < rounds; ++i) {
        fresh_drive();
        INI.Comm_Method = KESTRANE_METHOD_DRIVE_A;
        const int16_t no = 0;
        const auto start = clock_type::now();
        const int16_t result = upload_file(filing.c_str(), &no, &no);
        alone.push_back(ms_since(start));
        if (result != KESTRANE_DONE) return 1;
    }

    // Through the client's Upload command.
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
        through.push_back(ms_since(start));
        if (!robot.finished() || !fs::exists(drive / "large.pdp")) return 1;
    }

    // The progress pane under the counts of a line-by-line send.
    const double hook_alone = progress_run_ms(&take_text, bytes, 64);
    const double hook_client = progress_run_ms(&progress_callback, bytes, 64);

    const double a = median(alone);
    const double c = median(through);
    std::printf("upload of %ld MB onto a diskette folder, median of %d\n", megabytes, rounds);
    std::printf("  library alone          %9.1f ms\n", a);
    std::printf("  through the client     %9.1f ms   ratio %.2f (sheet and prompt answered)\n", c,
                c / a);
    std::printf("progress counts of a %ld MB send, one per 64-byte line (%ld counts)\n", megabytes,
                bytes / 64);
    std::printf("  to a hook that takes the text   %9.1f ms\n", hook_alone);
    std::printf("  to the client's status bar      %9.1f ms   ratio %.2f\n", hook_client,
                hook_client / hook_alone);
    std::printf("  added by the client             %9.1f ms   %.2f of the upload alone\n",
                hook_client - hook_alone, (hook_client - hook_alone) / a);
    const std::string mb = std::to_string(megabytes) + " MB";
    table.row("upload " + mb + " through the client (vs library alone)", c, a, "ms");
    table.row("progress counts of " + mb + " to the status bar (vs bare hook)", hook_client,
              hook_alone, "ms");
    return 0;
}
