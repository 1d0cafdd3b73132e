// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// cancel_bench - how the desktop client behaves while a transfer runs on a
// slow line: a filing of N MB (default 10) is uploaded through a relay that
// passes 100 KB/s to a kestrane-service on loopback, the Cancel button is
// pressed once the library sends, and the time until the transcript's result
// line is measured. Meanwhile a 10 ms timer measures how long the window's
// event loop was ever kept from running: the longest gap during the upload,
// against the longest gap of the same timer on an idle window measured first
// (the baseline). Usage: QT_QPA_PLATFORM=offscreen cancel_bench [MB].
#include "app_zevload.h"
#include "client_fixture.h"
#include "dlg_zevload.h"
#include "filing_service.h"
#include "frame_main.h"
#include "frame_view.h"
#include "modal_driver.h"
#include "throttled_relay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const agency = "MV01";
const char* const filer_id = "F-1029";
const char* const filer_password = "bench horse battery";
constexpr int rounds = 3;
constexpr int tick_ms = 10;

// The longest gap between ticks of a 10 ms timer while `busy` holds.
class stall_meter : public QObject {
  public:
    stall_meter() {
        timer_.setInterval(tick_ms);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    qint64 stop() {
        timer_.stop();
        return longest_;
    }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 10;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: cancel_bench [MB]\n");
        return 2;
    }
    QTemporaryDir work;
    if (!work.isValid()) return 1;
    const fs::path root = work.path().toStdString();
    // Lines of random text: compression leaves about their size to send.
    const fs::path filing = root / "large.pdp";
    {
        std::ofstream out(filing, std::ios::binary);
        QRandomGenerator random(7);
        for (long sent = 0; sent < megabytes * 1024 * 1024;) {
            QByteArray line(57, Qt::Uninitialized);
            for (char& c : line) c = static_cast<char>(random.bounded(256));
            const QByteArray text = line.toBase64() + '\n';
            out.write(text.constData(), text.size());
            sent += text.size();
        }
    }

    std::unique_ptr<kestrane::test::filing_service> service;
    try {
        service = std::make_unique<kestrane::test::filing_service>(root / "svc", agency, filer_id,
                                                                   filer_password);
        service->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    auto relay = std::make_unique<kestrane::test::throttled_relay>(service->port(), 100 * 1024);
    ::setenv("KESTRANE_TRUSTED_KEYS", service->trusted_keys().c_str(), 1);
    ::setenv("KESTRANE_PASSPHRASE", "bench pass phrase", 1);
    SET(PGPKM.pubring, (root / "keyrings" / "pubring.pgp").c_str());
    SET(PGPKM.pvtring, (root / "keyrings" / "secring.pgp").c_str());
    SET(PGPKM.PGPuser, "Bench Filer <bench@example.org>");
    SET(INI.FilerID, filer_id);
    SET(INI.Entity, agency);
    SET(INI.TCPHost, ("127.0.0.1:" + std::to_string(relay->port())).c_str());
    SET(INI.FilerFAX, "");
    SET(INI.FilerEmail, "bench@example.org");
    SET(INI.FeedbackFile, "");
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;

    app_MVload client;
    if (!client.InitInstance({})) return 1;
    stall_meter meter;

    // The baseline: the same timer on the idle window.
    meter.start();
    QTest::qWait(2000);
    const double idle = static_cast<double>(meter.stop());

    std::vector<double> stalls, stops;
    for (int i = 0; i < rounds; ++i) {
        modal_driver robot;
        robot.then("dlg_ZEVload", [](QWidget* w) {
            auto* sheet = static_cast<dlg_ZEVload*>(w);
            sheet->page_upld_dnld.edit(1000)->setText(filer_password);
            sheet->OnOK();
        });
        // The same filing again: the client asks before sending it anew.
        robot.then("QMessageBox", [](QWidget* w) {
            if (QAbstractButton* yes = static_cast<QMessageBox*>(w)->button(QMessageBox::Yes))
                yes->click();
        });
        client.OpenDocumentFile(QString::fromStdString(filing.string()));
        meter.start();
        frame_view* window = client.main_frame()->active_frame();
        const auto sending = [&] {
            return kestrane::test::transcript(window->view()).contains("    Uploading");
        };
        if (!QTest::qWaitFor(sending, 60000) || !client.transfer_running()) {
            std::fprintf(stderr, "the upload did not get to sending\n");
            return 1;
        }
        QTest::qWait(1000); // a second of sending
        QElapsedTimer stop;
        stop.start();
        QTest::mouseClick(window->cancel_button(), Qt::LeftButton);
        client.wait_for_transfer();
        stops.push_back(static_cast<double>(stop.elapsed()));
        stalls.push_back(static_cast<double>(meter.stop()));
        const QStringList lines = kestrane::test::transcript(window->view());
        if (lines.isEmpty() || lines.last() != "Cancelled") {
            std::fprintf(stderr, "the upload ended \"%s\", not \"Cancelled\"\n",
                         qPrintable(lines.value(lines.size() - 1)));
            return 1;
        }
    }
    relay.reset(); // its connections to the service end with it
    const int service_status = service->stop();
    const double stall = median(stalls);
    std::printf("upload of %ld MB through a line of 100 KB/s, median of %d\n", megabytes, rounds);
    std::printf("  Cancel to \"Cancelled\"              %8.0f ms   (goal <= 2000)\n",
                median(stops));
    std::printf("  longest event-loop gap, idle       %8.0f ms\n", idle);
    std::printf("  longest event-loop gap, uploading  %8.0f ms   ratio %.2f\n", stall,
                idle > 0 ? stall / idle : 0.0);
    std::printf("kestrane-service ended with %d\n", service_status);
    return 0;
}
