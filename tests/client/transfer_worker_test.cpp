// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The hand-over between the worker thread that runs a transfer and the GUI
// thread, on the offscreen platform: the library's lines and counts arrive in
// the order it reported them, its boxes hold the worker until answered, one
// transfer runs at a time, and a stop ends "Stopped" or "Cancelled" by who
// asked for it. Transfers onto a folder standing for drive A: go through the
// real library; the ordering case runs a job of its own on the worker.
#include "app_zevload.h"
#include "client_fixture.h"
#include "command_ids.h"
#include "dlg_zevload.h"
#include "frame_main.h"
#include "frame_view.h"
#include "kestrane.h"
#include "modal_driver.h"
#include "sandbox.h"
#include "transfer_worker.h"
#include "viewscrl_base.h"

#include <QButtonGroup>
#include <QLabel>
#include <QMdiArea>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

QStringList transcript(const frame_view* window) {
    return window != nullptr ? kestrane::test::transcript(window->view()) : QStringList();
}

} // namespace

using kestrane::test::choose_method;

class transfer_worker_test : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> rings;
    std::unique_ptr<kestrane::test::sandbox> box;
    std::unique_ptr<app_MVload> app;
    fs::path drive;
    QString filing;

    frame_main* frame() { return app->main_frame(); }

  private slots:
    void initTestCase() {
        rings = std::make_unique<QTemporaryDir>();
        QVERIFY(kestrane::test::keyrings_in(*rings));
    }
    void cleanupTestCase() { rings.reset(); }

    void init() {
        box = std::make_unique<kestrane::test::sandbox>();
        drive = kestrane::test::drive_a(*box);
        filing = QString::fromStdString(box->write("filings/q4.pdp", "LINE 1\nLINE 2\n").string());
        SET(INI.FeedbackFile, "");
        app = std::make_unique<app_MVload>();
        QVERIFY(app->InitInstance({}));
        QVERIFY(QTest::qWaitForWindowExposed(frame()));
    }
    void cleanup() {
        app.reset();
        box.reset();
    }

    // Every count is painted after the lines reported before it, and the
    // lines keep their order: 300 lines, each followed by a count. A count
    // may be painted more than once (the pane is repainted when the window
    // manager or a layout asks), never one older than a count painted before.
    void lines_and_counts_arrive_in_the_order_reported() {
        frame_view* window = frame()->new_filing();
        constexpr int lines = 300;
        // For each painted count, how many lines the transcript held then.
        struct recorder : QObject {
            frame_view* window;
            QList<QPair<QString, int>> painted;
            bool eventFilter(QObject* o, QEvent* e) override {
                const QString text = static_cast<QLabel*>(o)->text();
                if (e->type() == QEvent::Paint && !text.isEmpty())
                    painted.append({text, window->view()->lines.count});
                return false;
            }
        } counts;
        counts.window = window;
        frame()->progress_pane()->installEventFilter(&counts);
        std::atomic<bool> ran_on_worker{false};
        QVERIFY(app->start_transfer(window, mode_upload, lines, [&] {
            ran_on_worker = transfer_worker::off_gui_thread();
            for (int i = 0; i < lines; ++i) {
                message_callback(QByteArray("line ").append(QByteArray::number(i)).constData());
                progress_callback(QByteArray::number(i + 1).constData());
            }
            progress_callback(nullptr);
            return int16_t(KESTRANE_DONE);
        }));
        QVERIFY(app->transfer_running());
        app->wait_for_transfer();
        frame()->progress_pane()->removeEventFilter(&counts);
        QVERIFY(ran_on_worker);

        QStringList expected;
        for (int i = 0; i < lines; ++i) expected << QString("line %1").arg(i);
        expected << "Succeeded";
        QCOMPARE(transcript(window), expected);
        QVERIFY(!counts.painted.isEmpty());
        int last = 0;
        for (const auto& [text, held] : counts.painted) {
            const int count = text.section(' ', 0, 0).toInt();
            QVERIFY2(count >= last, qPrintable(QString("%1 after %2").arg(text).arg(last)));
            QVERIFY2(held >= count, qPrintable(QString("%1 with %2 lines").arg(text).arg(held)));
            last = count;
        }
        // The run's last count is shown before the pane empties.
        QCOMPARE(counts.painted.last().first, QString("300 bytes of 300 bytes \u00b7 100 %"));
        QCOMPARE(frame()->progress_pane()->text(), QString());
        QVERIFY(!window->progress_bar()->isVisible());
    }

    // The diskette prompt comes while the worker is inside the library: the
    // lines before it are shown, nothing after it has happened, and the
    // program is still one transfer: Upload, Download and closing the
    // transfer's window are refused until it returns.
    void a_box_holds_the_worker_and_one_transfer_runs_at_a_time() {
        QStringList during;
        bool running = false;
        bool copied_early = true;
        QList<bool> refused;
        int windows = 0;
        modal_driver driver;
        driver.then("dlg_ZEVload", choose_method(KESTRANE_METHOD_DRIVE_A))
            .then("QMessageBox", [&](QWidget* w) {
                running = app->transfer_running();
                during = transcript(frame()->active_frame());
                copied_early = fs::exists(drive / "q4.pdp");
                QVERIFY(frame()->active_frame()->progress_bar()->isVisible());
                refused << (app->OpenDocumentFile(filing) == nullptr);
                app->OnFileNew();
                refused << !frame()->command(ID_FILE_OPEN)->isEnabled()
                        << !frame()->command(ID_FILE_NEW)->isEnabled();
                frame()->active_frame()->close();
                windows = frame()->workspace()->subWindowList().size();
                static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
            });
        QVERIFY(app->OpenDocumentFile(filing) != nullptr);
        app->wait_for_transfer();
        QVERIFY(driver.finished());
        QVERIFY(running);
        QCOMPARE(during, QStringList({"Uploading " + filing, "    Using A:"}));
        QVERIFY(!copied_early);
        QCOMPARE(refused, QList<bool>({true, true, true}));
        QCOMPARE(windows, 1);
        QCOMPARE(transcript(frame()->active_frame()),
                 QStringList({"Uploading " + filing, "    Using A:", "    Copying", "Succeeded"}));
        QVERIFY(fs::exists(drive / "q4.pdp"));
        QVERIFY(frame()->command(ID_FILE_OPEN)->isEnabled());
        QVERIFY(!frame()->command(ID_TRANSFER_CANCEL)->isEnabled());
    }

    // A stop the user asked for is "Cancelled"; any other ends "Stopped",
    // after the line or box that said why (a box's reason is repeated in the
    // transcript: service_transfer_test).
    void who_stopped_the_transfer_data() {
        QTest::addColumn<QString>("drive_state");
        QTest::addColumn<int>("answer"); // to the prompt; 0: none comes
        QTest::addColumn<QStringList>("ending");
        QTest::newRow("prompt cancelled by the user")
            << "blank" << int(QMessageBox::Cancel) << QStringList{"Cancelled"};
        QTest::newRow("no drive") << "missing" << 0
                                  << QStringList{"    Drive not found !", "Stopped"};
        QTest::newRow("not blank") << "not blank" << int(QMessageBox::Ok)
                                   << QStringList{"    Diskette is not blank !", "Stopped"};
    }
    void who_stopped_the_transfer() {
        QFETCH(QString, drive_state);
        QFETCH(int, answer);
        QFETCH(QStringList, ending);
        if (drive_state == "missing") box->unsetenv("KESTRANE_DRIVE_A");
        if (drive_state == "not blank") box->write("driveA/old.pdp", "X\n");
        modal_driver driver;
        driver.then("dlg_ZEVload", choose_method(KESTRANE_METHOD_DRIVE_A));
        if (answer != 0)
            driver.then("QMessageBox", [answer](QWidget* w) {
                static_cast<QMessageBox*>(w)->button(QMessageBox::StandardButton(answer))->click();
            });
        QVERIFY(app->OpenDocumentFile(filing) != nullptr);
        app->wait_for_transfer();
        QVERIFY(driver.finished());
        QVERIFY(driver.unexpected_boxes.isEmpty());
        QCOMPARE(transcript(frame()->active_frame()),
                 QStringList({"Uploading " + filing, "    Using A:"}) + ending);
    }
};

QTEST_MAIN(transfer_worker_test)
#include "transfer_worker_test.moc"
