// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// MVload as a filer at the keyboard meets it: the test starts its own X server
// (Xvfb) and window manager (openbox), runs the client's windows there and
// types with real key events (xdotool, through the XTest extension) into
// whatever window the window manager gave the focus, against a
// kestrane-service on loopback.
//
// The screen is 1024x768 unless DESKTOP_SCREEN names another ("1024x600");
// with QT_SCALE_FACTOR set the same checks run at that scale. Skipped, saying
// so, when Xvfb, openbox or xdotool is missing.
#include "app_zevload.h"
#include "client_fixture.h"
#include "dlg_zevload.h"
#include "doc.h"
#include "filing_service.h"
#include "frame_main.h"
#include "frame_view.h"
#include "history_window.h"
#include "modal_driver.h"
#include "placement.h"
#include "sandbox.h"
#include "viewscrl_base.h"
#include "x_session.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;
using kestrane::test::transcript;

namespace {

constexpr int skip_status = 77;
// A window the window manager maps, frames and focuses comes within this.
constexpr int window_limit_ms = 20000;

const char* const agency = "MV01";
const char* const filer_id = "F-1029";
const char* const filer_password = "right horse battery";
const char* const pass_phrase = "local phrase 7";

QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Real key events to the focused window. False, with xdotool's words on
// standard error, when it failed.
bool xdotool(const QStringList& arguments) {
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(QStandardPaths::findExecutable("xdotool"), arguments);
    // The keys are X events: the client reads them from its connection
    // once this returns to the event loop.
    return run.waitForFinished(10000) && run.exitStatus() == QProcess::NormalExit &&
           run.exitCode() == 0;
}
bool type(const QString& text) {
    return xdotool({"type", "--delay", "10", "--", text});
}
bool key(const QString& name) {
    return xdotool({"key", name});
}

// Waits until `w` is the window with the keyboard focus, as the window
// manager gave it.
bool focused(QWidget* w) {
    return QTest::qWaitFor(
        [w] { return w->isActiveWindow() && w->windowHandle() && w->windowHandle()->isExposed(); },
        window_limit_ms);
}

QRect available_area(const QWidget* w) {
    const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return screen->availableGeometry();
}

} // namespace

class desktop_test : public QObject {
    Q_OBJECT
    QTemporaryDir program_folder;
    std::unique_ptr<kestrane::test::filing_service> service;
    std::unique_ptr<kestrane::test::sandbox> box;
    std::unique_ptr<app_MVload> app;
    int filings_made = 0;

    frame_main* frame() { return app->main_frame(); }

    void start() {
        app = std::make_unique<app_MVload>();
        QVERIFY(app->InitInstance({}));
        QVERIFY(QTest::qWaitForWindowExposed(frame()));
    }
    void restart() {
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        start();
    }

    fs::path own_filing() {
        const std::string run = std::to_string(++filings_made);
        return box->write("filings/q" + run + ".pdp", "LINE 1\nRUN " + run + "\n");
    }

    // Steps that answer a window as the filer does: wait for the focus, type.
    static auto typing(const QString& text, const QString& then = "Return") {
        return [text, then](QWidget* w) {
            QVERIFY2(focused(w), qPrintable("no focus: " + w->windowTitle()));
            if (!text.isEmpty()) QVERIFY(type(text));
            if (!then.isEmpty()) QVERIFY(key(then));
        };
    }
    // A file dialog answered with a typed path: the dialog's completion list,
    // which may open while the path is typed, takes a Return of its own, so
    // Return is pressed again while the dialog stays, as a filer would.
    static auto typing_path(const fs::path& path) {
        return [path](QWidget* w) {
            QVERIFY2(focused(w), qPrintable("no focus: " + w->windowTitle()));
            QVERIFY(type(qpath(path)));
            const QPointer<QWidget> dialog(w);
            const auto gone = [&] { return !dialog || !dialog->isVisible(); };
            for (int pressed = 0; pressed < 3 && !gone(); ++pressed) {
                QVERIFY(key("Return"));
                (void)QTest::qWaitFor(gone, 5000);
            }
        };
    }
    // The first transfer of a run with no key pair yet asks for the pass
    // phrase twice; later runs once.
    void expect_pass_phrase(modal_driver& driver) {
        driver.then("QInputDialog", typing(pass_phrase));
        if (!fs::exists(PGPKM.pvtring)) driver.then("QInputDialog", typing(pass_phrase));
    }

    // An upload typed at the keyboard: the sheet's password, then what the
    // run still asks.
    void upload(const fs::path& filing, bool phrase) {
        modal_driver driver(60000);
        driver.then("dlg_ZEVload", typing(filer_password));
        if (phrase) expect_pass_phrase(driver);
        QVERIFY(app->OpenDocumentFile(qpath(filing)) != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(driver.finished() && !app->transfer_running(),
                                  qPrintable(driver.waiting_for()), 60000);
        QVERIFY2(driver.unexpected_boxes.isEmpty(), qPrintable(driver.unexpected_boxes.join("|")));
        QCOMPARE(transcript(frame()->active_view()).last(), QString("Succeeded"));
    }

  private slots:
    void initTestCase() {
        QVERIFY(program_folder.isValid());
        const fs::path root = program_folder.path().toStdString();
        qunsetenv("KESTRANE_PASSPHRASE");
        qunsetenv("KESTRANE_DRIVE_A");
        qunsetenv("KESTRANE_DRIVE_B");
        try {
            service = std::make_unique<kestrane::test::filing_service>(root / "svc", agency,
                                                                       filer_id, filer_password);
            service->start();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        qputenv("KESTRANE_TRUSTED_KEYS", service->trusted_keys().c_str());
        SET(PGPKM.pubring, (root / "keyrings" / "pubring.pgp").c_str());
        SET(PGPKM.pvtring, (root / "keyrings" / "secring.pgp").c_str());
        SET(PGPKM.PGPuser, "Filer Q4 <filer@example.org>");
    }
    void cleanupTestCase() {
        app.reset();
        if (service) service->stop();
    }

    void init() {
        box = std::make_unique<kestrane::test::sandbox>();
        INI.Comm_Method = KESTRANE_METHOD_TCPIP;
        SET(INI.FilerID, filer_id);
        SET(INI.FilerFAX, "");
        SET(INI.FilerEmail, "filer@example.org");
        SET(INI.Entity, agency);
        SET(INI.Entity_dnld, agency);
        SET(INI.TCPHost, service->host().c_str());
        SET(INI.TCPHost_dnld, service->host().c_str());
        SET(INI.FeedbackFile, "");
        SET(INI.SuperID, "");
        start();
    }
    void cleanup() {
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        box.reset();
    }

    // On a fresh account the trust file is looked for first: the box says
    // what to do and imports it, before any pass phrase or key pair. Runs
    // first, while no key pair exists.
    void no_trust_file_is_told_before_any_pass_phrase() {
        QVERIFY(!fs::exists(PGPKM.pvtring));
        const QByteArray trusted = qgetenv("KESTRANE_TRUSTED_KEYS");
        qunsetenv("KESTRANE_TRUSTED_KEYS");
        const auto restore = qScopeGuard([&] { qputenv("KESTRANE_TRUSTED_KEYS", trusted); });
        // The agency's file, as the filer downloaded it.
        const fs::path published = box->root() / "Downloads" / "trusted-keys.asc";
        fs::create_directories(published.parent_path());
        fs::copy_file(trusted.constData(), published);

        QStringList seen; // the windows in the order they came
        QString box_text, box_details, imported;
        modal_driver driver(60000);
        driver.then("dlg_ZEVload", typing(filer_password))
            .then("QMessageBox",
                  [&](QWidget* w) {
                      auto* b = static_cast<QMessageBox*>(w);
                      seen << b->objectName();
                      box_text = b->text();
                      box_details = b->informativeText();
                      QVERIFY(focused(w));
                      QVERIFY(key("Return")); // the default: Import Trusted Keys...
                  })
            .then("QFileDialog",
                  [&](QWidget* w) {
                      seen << w->objectName();
                      typing_path(published)(w);
                  })
            .then("QMessageBox",
                  [&](QWidget* w) {
                      seen << w->objectName();
                      imported = static_cast<QMessageBox*>(w)->informativeText();
                      typing("")(w);
                  })
            .then("QInputDialog", [&](QWidget* w) {
                seen << "pass phrase";
                typing(pass_phrase)(w);
            });
        driver.then("QInputDialog", typing(pass_phrase));
        QVERIFY(app->OpenDocumentFile(qpath(own_filing())) != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(driver.finished() && !app->transfer_running(),
                                  qPrintable(driver.waiting_for()), 60000);
        QVERIFY2(driver.unexpected_boxes.isEmpty(), qPrintable(driver.unexpected_boxes.join("|")));
        QCOMPARE(seen, QStringList({"no_trust_file", "import_trusted_keys", "trusted_keys_imported",
                                    "pass phrase"}));
        QVERIFY2(box_text.contains("Get the file trusted-keys.asc from the agency and import it"),
                 qPrintable(box_text));
        QVERIFY2(box_details.startsWith("Trusted key file not found (looked in "),
                 qPrintable(box_details));
        QVERIFY2(imported.contains(QRegularExpression("Fingerprint: ([0-9A-F]{4} ){9}[0-9A-F]{4}")),
                 qPrintable(imported));
        QVERIFY(fs::exists(box->config() / "kestrane" / "trusted-keys.asc"));
        const QStringList lines = transcript(frame()->active_view());
        QCOMPARE(lines.last(), QString("Succeeded"));
    }

    // Typing at once after the sheet opens lands in the password, every time.
    void typing_right_after_the_sheet_opens_lands_in_the_password() {
        const fs::path filing = own_filing();
        for (int opening = 1; opening <= 6; ++opening) {
            QString typed;
            modal_driver driver;
            driver.then("dlg_ZEVload", [&](QWidget* w) {
                auto* sheet = static_cast<dlg_ZEVload*>(w);
                QVERIFY(focused(w));
                QVERIFY(type("thirty characters typed at once"));
                (void)QTest::qWaitFor(
                    [&] { return sheet->page_upld_dnld.edit(1000)->text().size() >= 31; }, 10000);
                typed = sheet->page_upld_dnld.edit(1000)->text();
                QVERIFY(key("Escape"));
            });
            app->OpenDocumentFile(qpath(filing));
            QVERIFY(driver.finished());
            QCOMPARE(typed, QString("thirty characters typed at once"));
        }
    }

    // With the password still empty the Configure page opens (Ctrl+Tab);
    // OK (Return) then names the password, turns back to it and focuses it.
    void a_required_field_empty_lets_the_pages_switch_and_ok_names_it() {
        QString message;
        int page_after_switch = -1, page_after_ok = -1;
        bool password_focused = false;
        modal_driver driver;
        driver
            .then("dlg_ZEVload",
                  [&](QWidget* w) {
                      auto* sheet = static_cast<dlg_ZEVload*>(w);
                      QVERIFY(focused(w));
                      QVERIFY(key("ctrl+Tab"));
                      (void)QTest::qWaitFor([&] { return sheet->tabs()->currentIndex() == 1; },
                                            10000);
                      page_after_switch = sheet->tabs()->currentIndex();
                      QVERIFY(key("Return"));
                  })
            .then("QMessageBox",
                  [&](QWidget* w) {
                      message = static_cast<QMessageBox*>(w)->text();
                      typing("")(w);
                  })
            .then("dlg_ZEVload", [&](QWidget* w) {
                auto* sheet = static_cast<dlg_ZEVload*>(w);
                QVERIFY(focused(w));
                page_after_ok = sheet->tabs()->currentIndex();
                password_focused = QTest::qWaitFor(
                    [&] { return QApplication::focusWidget() == sheet->page_upld_dnld.edit(1000); },
                    5000);
                QVERIFY(key("Escape"));
            });
        app->OpenDocumentFile(qpath(own_filing()));
        QVERIFY(driver.finished());
        QCOMPARE(page_after_switch, 1);
        QCOMPARE(message, QString("Password is required."));
        QCOMPARE(page_after_ok, 0);
        QVERIFY(password_focused);
    }

    // A download of the filer's own file after a wrong pass phrase is tried
    // again with the same filer id and password, all typed at the keyboard.
    void a_download_is_tried_again_with_the_same_filer() {
        upload(own_filing(), true); // the key pair exists from here on
        restart();                  // a new run asks for the phrase
        fs::create_directories(service->outbox() / filer_id);
        std::ofstream(service->outbox() / filer_id / "assessment.txt", std::ios::binary)
            << "for F-1029 only\n";
        SET(INI.FileReq, "assessment.txt");
        const fs::path local = box->root() / "assessment.txt";
        modal_driver driver(60000);
        driver.then("dlg_ZEVload", typing(filer_password))
            .then("QFileDialog", typing_path(local))
            .then("QInputDialog", typing("not the phrase"))
            .then("QInputDialog", typing(pass_phrase));
        app->OnFileNew();
        QTRY_VERIFY2_WITH_TIMEOUT(driver.finished() && !app->transfer_running(),
                                  qPrintable(driver.waiting_for()), 60000);
        QVERIFY2(driver.unexpected_boxes.isEmpty(), qPrintable(driver.unexpected_boxes.join("|")));
        const QStringList lines = transcript(frame()->active_view());
        QVERIFY2(lines.contains("        Wrong pass phrase for the local key"),
                 qPrintable(lines.join("\n")));
        QCOMPARE(lines.last(), QString("Succeeded"));
        QCOMPARE(kestrane::test::read_file(local), std::string("for F-1029 only\n"));
    }

    // A new transfer writes into a window of its own, never into the two
    // windows opened from the Filing History; the last transfer's window
    // closes when the next one starts.
    void a_transfer_with_two_history_windows_open() {
        upload(own_filing(), true);
        const QPointer<frame_view> last = frame()->active_frame();
        upload(own_filing(), false);
        QTRY_VERIFY(!last);
        history_window* history = frame()->show_history();
        QVERIFY(history->table()->rowCount() >= 2);
        QPointer<frame_view> first = history->open_row(0);
        QPointer<frame_view> second = history->open_row(1);
        QVERIFY(first && second);
        const QStringList first_lines = transcript(first->view());
        const QStringList second_lines = transcript(second->view());
        history->close();
        // Ctrl+U opens the upload's file dialog in the main window.
        const fs::path next = own_filing();
        modal_driver driver(60000);
        driver.then("QFileDialog", typing_path(next)).then("dlg_ZEVload", typing(filer_password));
        frame()->activateWindow();
        QVERIFY(focused(frame()));
        QVERIFY(key("ctrl+u"));
        QTRY_VERIFY2_WITH_TIMEOUT(driver.finished() && !app->transfer_running(),
                                  qPrintable(driver.waiting_for()), 60000);
        QVERIFY2(driver.unexpected_boxes.isEmpty(), qPrintable(driver.unexpected_boxes.join("|")));
        QVERIFY(first && second);
        QCOMPARE(transcript(first->view()), first_lines);
        QCOMPARE(transcript(second->view()), second_lines);
        frame_view* ran = frame()->active_frame();
        QVERIFY(ran != first && ran != second);
        QCOMPARE(transcript(ran->view()).value(0), "Uploading " + qpath(next));
        QCOMPARE(transcript(ran->view()).last(), QString("Succeeded"));
    }

    // File > Filing History at the keyboard: Return on a row opens that
    // row's transcript in one window, Down and Return the next row's.
    void return_on_a_history_row_opens_it_once() {
        upload(own_filing(), true);
        upload(own_filing(), false);
        frame()->activateWindow();
        QVERIFY(focused(frame()));
        QVERIFY(key("alt+f"));
        QVERIFY(key("h"));
        QPointer<history_window> history;
        QVERIFY(QTest::qWaitFor(
            [&] { return (history = frame()->findChild<history_window*>()) != nullptr; },
            window_limit_ms));
        QVERIFY(focused(history));
        QTableWidget* table = history->table();
        QVERIFY(table->rowCount() >= 2);
        const auto shown_file = [](frame_view* w) { return w->document()->path_name(); };
        for (const int row : {0, 1}) {
            const int before = int(frame()->workspace()->subWindowList().size());
            if (row > 0) QVERIFY(key("Down"));
            QTRY_COMPARE(table->currentRow(), row);
            const QString file = table->item(row, history_window::file)->toolTip();
            QVERIFY(key("Return"));
            // Both windows of a doubled opening come from the one key press.
            QTRY_COMPARE(int(frame()->workspace()->subWindowList().size()), before + 1);
            QCOMPARE(shown_file(frame()->active_frame()), file);
            QVERIFY(focused(history));
        }
        history->close();
    }

    // Nothing listens at the host: the box says so in plain words, with the
    // library's code and text below, and is as wide as its title needs.
    void connection_refused_says_what_to_do() {
        upload(own_filing(), true);
        SET(INI.TCPHost, "127.0.0.1:1");
        QString title, text, details;
        int width = 0, title_width = 0;
        modal_driver driver(60000);
        driver.then("dlg_ZEVload", typing(filer_password)).then("QMessageBox", [&](QWidget* w) {
            auto* b = static_cast<QMessageBox*>(w);
            QVERIFY(focused(w));
            title = b->windowTitle();
            text = b->text();
            details = b->informativeText();
            width = b->width();
            title_width = QFontMetrics(QApplication::font()).horizontalAdvance(title);
            QVERIFY(key("Return"));
        });
        QVERIFY(app->OpenDocumentFile(qpath(own_filing())) != nullptr);
        QTRY_VERIFY2_WITH_TIMEOUT(driver.finished() && !app->transfer_running(),
                                  qPrintable(driver.waiting_for()), 60000);
        QCOMPARE(title, QString("ERROR 10061"));
        QCOMPARE(text, QString("No filing service answered at 127.0.0.1:1. Check the host on the "
                               "Configure page."));
        QVERIFY2(details.startsWith("Connection refused"), qPrintable(details));
        QVERIFY2(width > title_width + 100, qPrintable(QString::number(width)));
        QCOMPARE(transcript(frame()->active_view()).last(), QString("Stopped"));
    }

    // Every window stays on the screen, whatever its size and scale: the
    // main window stored larger than the screen, the default one, and the
    // filing windows opened from the history, cascaded in the workspace.
    void windows_stay_on_the_screen() {
        app.reset();
        placement_write("class frame_main", {40, 30, 40 + 900, 30 + 650, 0});
        start();
        const QRect area = available_area(frame());
        QTRY_VERIFY_WITH_TIMEOUT(area.contains(frame()->frameGeometry()), 5000);
        QVERIFY(!frame()->windowHandle()->frameMargins().isNull());

        QList<QPointer<frame_view>> opened;
        for (int i = 0; i < 6; ++i) opened << frame()->new_filing();
        const QRect workspace(QPoint(0, 0), frame()->workspace()->viewport()->size());
        for (const auto& w : opened) {
            QVERIFY(w);
            QVERIFY2(workspace.contains(w->geometry()),
                     qPrintable(QString("%1,%2 %3x%4 outside %5x%6")
                                    .arg(w->x())
                                    .arg(w->y())
                                    .arg(w->width())
                                    .arg(w->height())
                                    .arg(workspace.width())
                                    .arg(workspace.height())));
            QCOMPARE(w->size(), QSize(workspace.width() * 3 / 4, workspace.height() * 3 / 4));
        }
        QVERIFY(opened[0]->pos() != opened[1]->pos());
        // Window > Cascade and Tile keep them inside too; the menu lists them.
        QMenu* window = frame()->menuBar()->actions().at(2)->menu();
        emit window->aboutToShow();
        QCOMPARE(window->actions().size(), 3 + int(opened.size()));
        frame()->cascade_windows();
        for (const auto& w : opened) QVERIFY(workspace.contains(w->geometry()));

        // A maximised main window keeps its normal rectangle on the screen.
        frame()->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(frame()->isMaximized(), 5000);
        frame()->close();
        app.reset();
        const placement p = placement_read("class frame_main");
        QCOMPARE(p.maximized, 1);
        const QRect kept(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
        QVERIFY2(area.contains(kept), qPrintable(QString("%1,%2 %3x%4 outside %5x%6")
                                                     .arg(kept.x())
                                                     .arg(kept.y())
                                                     .arg(kept.width())
                                                     .arg(kept.height())
                                                     .arg(area.width())
                                                     .arg(area.height())));

        // No record at all: the default size fits too.
        placement_write("class frame_main", {0, 0, 0, 0, 0});
        start();
        QTRY_VERIFY_WITH_TIMEOUT(!frame()->windowHandle()->frameMargins().isNull(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(area.contains(frame()->frameGeometry()), 5000);
    }
};

int main(int argc, char** argv) {
    if (!kestrane::test::x_session::available()) return skip_status;
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
        std::printf("SKIP: xdotool is not installed (apt-get install xdotool)\n");
        return skip_status;
    }
    const QString folder = QDir::tempPath() + "/desktop_test." + QString::number(getpid());
    QDir().mkpath(folder);
    int status = 1;
    {
        kestrane::test::x_session session;
        const QString screen = qEnvironmentVariableIsEmpty("DESKTOP_SCREEN")
                                   ? QStringLiteral("1024x768")
                                   : qEnvironmentVariable("DESKTOP_SCREEN");
        if (const QString failed = session.start(folder, screen); !failed.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failed));
        } else {
            qputenv("DISPLAY", session.display().toLatin1());
            qputenv("QT_QPA_PLATFORM", "xcb");
            // The X11 platform would talk to the desktop's D-Bus (themes,
            // accessibility), which a test session has no business with.
            qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
            qputenv("QT_NO_XDG_DESKTOP_PORTAL", "1");
            QApplication app(argc, argv);
            desktop_test test;
            status = QTest::qExec(&test, argc, argv);
        }
    }
    QDir(folder).removeRecursively();
    return status;
}

#include "desktop_test.moc"
