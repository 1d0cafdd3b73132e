// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The client at work on the offscreen platform: start-up and its settings-file
// check, the command line, the library's hooks, and the Upload and Download
// commands run end to end through the real library, with a folder standing
// in for drive A: and every modal window answered by a modal_driver.
#include "app_zevload.h"
#include "client_fixture.h"
#include "command_ids.h"
#include "dlg_about.h"
#include "dlg_zevload.h"
#include "doc.h"
#include "frame_main.h"
#include "frame_view.h"
#include "help.h"
#include "history_window.h"
#include "kestrane.h"
#include "modal_driver.h"
#include "profile_file.h"
#include "sandbox.h"
#include "viewscrl_base.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstring>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

using kestrane::test::choose_method;
using kestrane::test::transcript;

// Steps of the settings sheet.
// Types the path into the dialog's file name and presses its default button,
// as a user does; the dialog may still be reading its folder.
void choose_file(QFileDialog* dialog, const QString& path) {
    // This is the object name Qt gives the edit field in its own file dialog; a native dialog has
    // no such child. Rejecting then ends the modal loop, which would otherwise wait for an answer.
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (name == nullptr) return dialog->reject();
    name->setText(path);
    // Queued, so the dialog accepts after this handler has returned to its event loop. Calling by
    // name also reaches accept(), which QFileDialog declares protected.
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

// The cast is unchecked, so this step belongs only under the driver name "dlg_ZEVload".
void press_ok(QWidget* w) {
    static_cast<dlg_ZEVload*>(w)->OnOK();
}
// Casts no further than QDialog, so it can cancel any dialog, not just the settings sheet.
void press_cancel(QWidget* w) {
    static_cast<QDialog*>(w)->reject();
}
// Makes a step that presses the given button, which must be on the box because button() returns
// null for one that is not. The text is noted before the click closes the box, and the list behind
// texts has to outlive the step.
auto answer_box(QMessageBox::StandardButton button, QStringList* texts = nullptr) {
    return [button, texts](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        if (texts != nullptr) texts->append(box->text());
        box->button(button)->click();
    };
}

} // namespace

// Each test gets a fresh sandbox and fresh library settings from init(), queues its answers in a
// modal_driver, and then starts the application or runs a command. Modal windows block the call
// that opens them, so the answers must be queued first. Results are read from the transcript of
// the active window, from the workspace and from the sandbox's files.
class app_test : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> rings;
    // Declared before app, so that if cleanup() did not run, the application would still be
    // destroyed ahead of its sandbox.
    std::unique_ptr<kestrane::test::sandbox> box;
    std::unique_ptr<app_MVload> app;
    fs::path drive;
    fs::path filing;
    // Filled by the hook that start() installs on the main window; init() empties it.
    QStringList open_errors;

    // Null when start-up was refused, as settings_file_check() verifies, so use it only after a
    // successful start.
    frame_main* frame() { return app->main_frame(); }
    QStringList active_lines() { return transcript(frame()->active_view()); }

    // InitInstance() acts on the arguments before it returns, so a test that passes a filing or a
    // download switch must queue its driver steps before calling this. The error hook is set
    // afterwards and therefore sees only files opened later; it collects the text in place of a
    // box.
    void start(const QStringList& args = {}) {
        app = std::make_unique<app_MVload>();
        QVERIFY(app->InitInstance(args));
        QVERIFY(QTest::qWaitForWindowExposed(frame()));
        frame()->show_open_error = [this](const QString& text) { open_errors.append(text); };
    }

    // Drains closed windows, which the workspace deletes later.
    static void settle() {
        // processEvents() leaves deferred deletions pending, so they are sent by hand first;
        // otherwise a closed window could still be counted in the workspace.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

  private slots:
    void initTestCase() {
        // The library prepares its keyrings once per process, beside the
        // program unless told otherwise: here in a folder of this run.
        rings = std::make_unique<QTemporaryDir>();
        QVERIFY(kestrane::test::keyrings_in(*rings));
    }
    void cleanupTestCase() { rings.reset(); }

    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's files or settings.
    void init() {
        box = std::make_unique<kestrane::test::sandbox>();
        drive = kestrane::test::drive_a(*box);
        // With the phrase in the environment the client has no need to ask for it. The tests of
        // the pass phrase prompts unset it again.
        box->setenv("KESTRANE_PASSPHRASE", "test pass phrase");
        // A trust file without a key: the client finds it and goes on, and
        // the library cannot prepare the keyrings from it.
        box->setenv("KESTRANE_TRUSTED_KEYS", box->write("trusted-keys.asc", "").c_str());
        filing = box->write("filings/q4.pdp", "LINE 1\nLINE 2\n");
        open_errors.clear();
        // These structs are globals that outlive the application object, so whatever an earlier
        // test or dialog left in them is overwritten here. PGPKM.pvtring is not among them: a test
        // that changes it must put it back.
        INI.Comm_Method = KESTRANE_METHOD_TCPIP;
        SET(INI.FilerID, "F-1029");
        SET(INI.FilerFAX, "");
        SET(INI.FilerEmail, "filer@example.org");
        SET(INI.Entity, "MV01");
        SET(INI.Entity_dnld, "MV01");
        // Nothing listens on the discard port of the loopback address.
        SET(INI.TCPHost, "127.0.0.1");
        SET(INI.TCPHost_dnld, "127.0.0.1");
        SET(INI.FileReq, "receipt.txt");
        SET(PGPKM.PGPuser, "Filer <filer@example.org>");
        SET(INI.FeedbackFile, "");
        COMstate.COMport = 1;
        COMstate.COMbaud = 9600;
    }
    void cleanup() {
        // The application goes first, while the folder and environment it was started with are
        // still there.
        app.reset();
        box.reset();
    }

    // In these rows a download is expected just when the last argument starts with -d or -D. A
    // path or another switch after it clears the request, while a path before it is kept.
    void command_line_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("shell");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("download");
        using c = commandline_ZEVload;
        // The shell command is stored as an int, which Qt Test can carry and print without
        // registering the enum.
        QTest::newRow("nothing") << QStringList() << int(c::FileNew) << "" << false;
        QTest::newRow("-d alone") << QStringList{"-d"} << int(c::FileNew) << "" << true;
        QTest::newRow("-Download") << QStringList{"-Download"} << int(c::FileNew) << "" << true;
        QTest::newRow("path then -d")
            << QStringList{"/f/a.pdp", "-d"} << int(c::FileOpen) << "/f/a.pdp" << true;
        QTest::newRow("-d then path")
            << QStringList{"-d", "/f/a.pdp"} << int(c::FileOpen) << "/f/a.pdp" << false;
        QTest::newRow("-d then another switch")
            << QStringList{"-d", "-x"} << int(c::FileNew) << "" << false;
        QTest::newRow("dde also asks for a download")
            << QStringList{"-dde"} << int(c::FileDDE) << "" << true;
        QTest::newRow("print") << QStringList{"-p", "a.pdp"} << int(c::FilePrint) << "a.pdp"
                               << false;
        // -P is not taken as the print switch, so the path after it is simply opened.
        QTest::newRow("switch words are case-sensitive")
            << QStringList{"-P", "a.pdp"} << int(c::FileOpen) << "a.pdp" << false;
        QTest::newRow("unregister")
            << QStringList{"-Unregister"} << int(c::AppUnregister) << "" << false;
    }
    void command_line() {
        QFETCH(QStringList, args);
        QFETCH(int, shell);
        QFETCH(QString, file);
        QFETCH(bool, download);
        commandline_ZEVload info;
        ParseCommandLine(info, args);
        QCOMPARE(int(info.shell), shell);
        QCOMPARE(info.file_name, file);
        // QCOMPARE wants the same type on both sides, hence the conversion.
        QCOMPARE(bool(info.download), download);
    }

    void settings_file_check_data() {
        QTest::addColumn<QString>("ini_file");
        QTest::addColumn<bool>("starts");
        // The whole name has to match and letter case does not count. The longer name in the last
        // row would slip through a comparison that stopped at the end of the expected one.
        const QString own = app_ZEVload::profile_name();
        QTest::newRow("same") << own << true;
        QTest::newRow("other letter case") << own.toLower() << true;
        QTest::newRow("other name") << "other.INI" << false;
        QTest::newRow("one letter more") << own + "X" << false;
    }
    void settings_file_check() {
        QFETCH(QString, ini_file);
        QFETCH(bool, starts);
        // The full array is saved and put back before the first QCOMPARE. A failed check returns
        // at once and would leave the wrong name in the global for the tests that follow.
        char saved[sizeof INI.ini_file];
        std::memcpy(saved, INI.ini_file, sizeof saved);
        SET(INI.ini_file, ini_file.toLatin1().constData());
        // start() is not used here, because it demands that InitInstance() succeeds.
        app = std::make_unique<app_MVload>();
        const bool started = app->InitInstance({});
        std::memcpy(INI.ini_file, saved, sizeof saved);
        QCOMPARE(started, starts);
        QCOMPARE(app->main_frame() != nullptr, starts);
        if (starts) {
            // The library holds the window as a void pointer, so it must be the address of the
            // QWidget base. Converting straight from frame_main could give a different address.
            QCOMPARE(INI.host_window, static_cast<void*>(static_cast<QWidget*>(app->main_frame())));
            QVERIFY(INI.message_callback == &message_callback);
            QVERIFY(INI.progress_callback == &progress_callback);
            // Starting without a filing opens the main window alone.
            QVERIFY(frame()->workspace()->subWindowList().isEmpty());
        }
    }

    // The desktop entry hands a filing to the program this way.
    void a_filing_named_on_the_command_line_is_uploaded() {
        const QString path = QString::fromStdString(filing.string());
        modal_driver driver;
        // Queued before start(), because the upload and its settings sheet run inside
        // InitInstance().
        driver.then("dlg_ZEVload", press_cancel);
        start({path});
        QVERIFY(driver.finished());
        QCOMPARE(active_lines(), QStringList({"Uploading " + path, "Cancelled"}));
    }

    void a_missing_filing_on_the_command_line_ends_start_up() {
        app = std::make_unique<app_MVload>();
        modal_driver driver;
        const QString missing = QString::fromStdString((box->root() / "gone.pdp").string());
        // The driver has no steps, so the message box ends up in its list of unexpected boxes,
        // where its text can be checked.
        QVERIFY(!app->InitInstance({missing}));
        QCOMPARE(driver.unexpected_boxes, QStringList{missing + " was not found."});
    }

    void hooks_without_a_filing_window() {
        start();
        // With no filing window there is nowhere to write a message, and the call must simply do
        // no harm. Progress still has its pane in the main window: 4096 / 1024 gives "4.0 KB".
        message_callback("lost");
        progress_callback("4096");
        QCOMPARE(frame()->progress_pane()->text(), QString("4.0 KB"));
        QVERIFY(frame()->progress_pane()->width() > 0);
        // A null text ends the run, which must both empty the pane and fold it to no width.
        progress_callback(nullptr);
        QCOMPARE(frame()->progress_pane()->text(), QString());
        QCOMPARE(frame()->progress_pane()->width(), 0);
    }

    void progress_is_coalesced_but_the_last_count_is_painted() {
        start();
        QStringList painted;
        // Notes what the label shows at each paint event. Returning false lets the event go on, so
        // the label is still painted.
        struct recorder : QObject {
            QStringList* out;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Paint) out->append(static_cast<QLabel*>(o)->text());
                return false;
            }
        } filter;
        filter.out = &painted;
        frame()->progress_pane()->installEventFilter(&filter);
        // The counts run from 512 to 512000 bytes. The test handles no events in between, so the
        // paints it records have to come out of the callback itself.
        for (int count = 1; count <= 1000; ++count)
            progress_callback(QByteArray::number(count * 512).constData());
        progress_callback(nullptr);
        frame()->progress_pane()->removeEventFilter(&filter);
        // A thousand counts must cost fewer than a hundred paints. The first has to show at once,
        // and the last, 512000 / 1024 = 500.0 KB, has to be painted before the null text clears
        // the pane.
        QVERIFY2(painted.size() < 100, qPrintable(painted.join(",")));
        QVERIFY(painted.contains("512 bytes"));
        QVERIFY(painted.contains("500.0 KB"));
        QCOMPARE(frame()->progress_pane()->text(), QString());
    }

    // The library_lines column lists what stands between the "Uploading" line and the result.
    // Cancelling the prompt stops before "Copying"; a vanished drive is noticed only once copying
    // is tried.
    void upload_outcomes_data() {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("answer");      // to the diskette prompt
        QTest::addColumn<bool>("pull_drive"); // the medium goes while the prompt is up
        QTest::addColumn<QStringList>("library_lines");
        QTest::addColumn<QString>("result");
        QTest::newRow("onto the diskette")
            << 2 << int(QMessageBox::Ok) << false << QStringList{"    Using A:", "    Copying"}
            << "Succeeded";
        QTest::newRow("prompt cancelled")
            << 2 << int(QMessageBox::Cancel) << false << QStringList{"    Using A:"} << "Cancelled";
        QTest::newRow("drive gone during the prompt")
            << 2 << int(QMessageBox::Ok) << true << QStringList{"    Using A:", "    Copying"}
            << "Failed";
    }
    void upload_outcomes() {
        QFETCH(int, method);
        QFETCH(int, answer);
        QFETCH(bool, pull_drive);
        QFETCH(QStringList, library_lines);
        QFETCH(QString, result);
        start();
        QStringList prompts;
        modal_driver driver;
        // The drive folder is removed while the prompt is still open, and only then is the button
        // pressed, so the library finds the drive gone after a normal OK.
        driver.then("dlg_ZEVload", choose_method(method)).then("QMessageBox", [&](QWidget* w) {
            if (pull_drive) fs::remove_all(drive);
            answer_box(QMessageBox::StandardButton(answer), &prompts)(w);
        });
        doc* document = app->OpenDocumentFile(QString::fromStdString(filing.string()));
        QVERIFY(document != nullptr);
        // OpenDocumentFile() can return while the transfer is still running; the transcript is
        // complete only after this wait.
        app->wait_for_transfer();
        QVERIFY(driver.finished());
        QCOMPARE(prompts, QStringList{"Please insert a formatted, blank diskette into drive A:"});
        // For the first row this makes four lines: the heading, "    Using A:", "    Copying" and
        // "Succeeded".
        QStringList expected{"Uploading " + QString::fromStdString(filing.string())};
        expected << library_lines << result;
        QCOMPARE(active_lines(), expected);
        // Checked for each row: a cancelled or failed upload must not leave a file under the
        // filing's name.
        QCOMPARE(fs::exists(drive / "q4.pdp"), result == "Succeeded");
        if (result == "Succeeded")
            QCOMPARE(kestrane::test::read_file(drive / "q4.pdp"), std::string("LINE 1\nLINE 2\n"));
        QVERIFY(driver.unexpected_boxes.isEmpty());
    }

    void upload_over_tcp_reports_the_library_result() {
        start();
        modal_driver driver;
        // The text typed here is looked for in the transcript at the end of the test, where it
        // must not turn up.
        driver.then("dlg_ZEVload", [](QWidget* w) {
            auto* sheet = static_cast<dlg_ZEVload*>(w);
            sheet->page_upld_dnld.edit(1000)->setText("secret");
            sheet->OnOK();
        });
        app->OpenDocumentFile(QString::fromStdString(filing.string()));
        app->wait_for_transfer();
        const QStringList lines = active_lines();
        // The lines between the second and the last are left open, so only a minimum is required.
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines.value(1), QString("    Using TCP/IP"));
        // No key in the trust file: the keyrings cannot be prepared, which stops the
        // transfer before it connects (transfers to a service: service_transfer_test).
        // The user did not cancel it.
        QCOMPARE(lines.last(), QString("Stopped"));
        for (const QString& line : lines) QVERIFY(!line.contains("secret"));
    }

    void cancelling_the_upload_sheet_leaves_two_lines() {
        start();
        // Set beforehand, so the check at the end proves that cancelling the sheet clears it.
        SET(INI.SuperID, "AMENDS-7");
        modal_driver driver;
        driver.then("dlg_ZEVload", press_cancel);
        app->OpenDocumentFile(QString::fromStdString(filing.string()));
        QCOMPARE(
            active_lines(),
            QStringList({"Uploading " + QString::fromStdString(filing.string()), "Cancelled"}));
        // The window stays open after the cancel and carries the file's name without its folder.
        QCOMPARE(frame()->active_frame()->windowTitle(), QString("q4.pdp"));
        QCOMPARE(INI.SuperID[0], '\0');
    }

    void a_file_that_cannot_be_opened_gets_no_window() {
        start();
        // A null document is the sign of failure. The error arrives once through the hook from
        // start(), and the path must not enter the list of recent files.
        QVERIFY(app->OpenDocumentFile(
                    QString::fromStdString((box->root() / "none.pdp").string())) == nullptr);
        QCOMPARE(open_errors.size(), 1);
        QVERIFY(frame()->workspace()->subWindowList().isEmpty());
        QVERIFY(app->recent_files().isEmpty());
    }

    void the_same_filing_twice_closes_the_first_window_and_is_listed_once() {
        start();
        const QString path = QString::fromStdString(filing.string());
        // Each round has its own driver, so an answer left over from the first cannot serve the
        // second.
        for (int round = 0; round < 2; ++round) {
            modal_driver driver;
            driver.then("dlg_ZEVload", press_cancel);
            app->OpenDocumentFile(path);
            // The first window is closed when the second opens but deleted later; the count below
            // needs that deletion done.
            settle();
        }
        QCOMPARE(frame()->workspace()->subWindowList().size(), 1);
        QCOMPARE(active_lines().size(), 2);
        QCOMPARE(app->recent_files(), QStringList{path});

        // The list reaches the File menu and, at exit, the profile file.
        const QList<QAction*> file = frame()->menuBar()->actions().at(0)->menu()->actions();
        // The entry must be visible as well as present, since a menu action can exist while
        // hidden. The ampersand makes the digit its shortcut key.
        QVERIFY(std::any_of(file.begin(), file.end(), [&](QAction* a) {
            return a->isVisible() && a->text() == "&1 " + path;
        }));
        // Choosing the entry uploads the filing again.
        {
            modal_driver driver;
            driver.then("dlg_ZEVload", press_cancel);
            // The check above has shown that the entry exists, so the iterator can be used without
            // comparing it with the end.
            const auto entry = std::find_if(file.begin(), file.end(),
                                            [&](QAction* a) { return a->text() == "&1 " + path; });
            (*entry)->trigger();
            QVERIFY(driver.finished());
            settle();
            QCOMPARE(frame()->workspace()->subWindowList().size(), 1);
            QCOMPARE(active_lines().value(0), "Uploading " + path);
        }
        // Leaving the application writes the list, so the profile file is loaded afterwards. A
        // second entry there would mean the same path had been stored twice.
        app->ExitInstance();
        const profile_file saved =
            profile_file::load(profile_path(app_ZEVload::profile_name().toStdString()));
        QCOMPARE(QString::fromStdString(saved.get("Recent File List", "file1").value_or("")), path);
        QVERIFY(!saved.get("Recent File List", "File2"));
    }

    void the_upload_command_asks_for_a_filing_first_data() {
        QTest::addColumn<bool>("chosen");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void the_upload_command_asks_for_a_filing_first() {
        QFETCH(bool, chosen);
        start();
        QString title;
        QStringList filters;
        modal_driver driver;
        // Title and filters are copied while the dialog exists; they are compared after it has
        // closed.
        driver.then("QFileDialog", [&](QWidget* w) {
            auto* dialog = static_cast<QFileDialog*>(w);
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            if (!chosen) return dialog->reject();
            choose_file(dialog, QString::fromStdString(filing.string()));
        });
        // The settings sheet follows only when a file was chosen. Queued in the cancelled case
        // too, this step would stay unused and the driver would not finish.
        if (chosen) driver.then("dlg_ZEVload", press_cancel);
        // Ctrl+U, as the menu entry and the toolbar button do.
        QTest::keyClick(frame(), Qt::Key_U, Qt::ControlModifier);
        // choose_file() accepts through the event queue, so the test keeps handling events until
        // the steps are used up, for at most ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished(), 10000);
        QCOMPARE(title, QString("Open"));
        QCOMPARE(filters, QStringList({"Electronic filings (*.pdp)", "All Files (*)"}));
        // Two lines are the heading and "Cancelled". When the file dialog is cancelled no filing
        // window opens, so there is no transcript at all.
        QCOMPARE(active_lines().size(), chosen ? 2 : 0);
        QCOMPARE(frame()->workspace()->subWindowList().size(), chosen ? 1 : 0);
    }

    void dropped_files_are_uploaded_one_after_the_other() {
        start();
        const fs::path second = box->write("filings/other.txt", "X\n");
        modal_driver driver;
        // One answer for each dropped file; both sheets are cancelled, so nothing is transferred.
        driver.then("dlg_ZEVload", press_cancel).then("dlg_ZEVload", press_cancel);
        // Neither event takes ownership, so the data must last through both of them and is deleted
        // by the test.
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(filing.string())),
                       QUrl::fromLocalFile(QString::fromStdString(second.string()))});
        // The drop goes to the window that accepted the drag.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(frame(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame(), &drop);
        QVERIFY(drop.isAccepted());
        // The uploads may start after the drop event has returned, so the test waits for the
        // driver and not for sendEvent().
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished(), 10000);
        settle();
        // Opening the second filing closes the window of the first, so one window is left and it
        // shows the second path.
        QCOMPARE(frame()->workspace()->subWindowList().size(), 1);
        QCOMPARE(active_lines().value(0), "Uploading " + QString::fromStdString(second.string()));
        delete data;
    }

    // Qt Test calls this before init(), when there is no sandbox yet. The rows therefore carry
    // "<local>" as a marker, which the test replaces with the real path.
    void download_dialogs_data() {
        QTest::addColumn<bool>("sheet_ok");
        QTest::addColumn<bool>("save_ok");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("existing");
        QTest::newRow("sheet cancelled")
            << false << false << QStringList{"Cancelled"} << "Untitled" << false;
        // The caption stays "Untitled" until a place to save has been chosen, though the heading
        // already names the requested file.
        QTest::newRow("save dialog cancelled")
            << true << false << QStringList{"Downloading receipt.txt", "Cancelled"} << "Untitled"
            << false;
        QTest::newRow("transferred")
            << true << true << QStringList{"Downloading receipt.txt", "    Using TCP/IP", "Stopped"}
            << "<local>" << false;
        QTest::newRow("over an existing file, confirmed")
            << true << true << QStringList{"Downloading receipt.txt", "    Using TCP/IP", "Stopped"}
            << "<local>" << true;
    }
    void download_dialogs() {
        QFETCH(bool, sheet_ok);
        QFETCH(bool, save_ok);
        QFETCH(QStringList, lines);
        QFETCH(QString, caption);
        QFETCH(bool, existing);
        const QString local = QString::fromStdString((box->root() / "got.txt").string());
        // With this file in place the save dialog has something to overwrite and asks for
        // confirmation.
        if (existing) box->write("got.txt", "kept\n");
        // A file dialog can open only in a folder that exists, and the check on the starting
        // folder below depends on it.
        QDir().mkpath(QDir::homePath() + "/Documents");
        QString confirm;
        QString folder;
        QString offered;
        modal_driver driver;
        // The steps are queued in the order the windows appear: the sheet, the save dialog if the
        // sheet was accepted, then the question about the existing file.
        driver.then("dlg_ZEVload", sheet_ok ? press_ok : press_cancel);
        if (sheet_ok)
            driver.then("QFileDialog", [&](QWidget* w) {
                auto* dialog = static_cast<QFileDialog*>(w);
                // Folder and suggested name are read before choose_file() types another path over
                // them.
                folder = dialog->directory().absolutePath();
                offered = dialog->selectedFiles().value(0);
                if (!save_ok) return dialog->reject();
                choose_file(dialog, local);
            });
        if (existing)
            driver.then("QMessageBox", [&](QWidget* w) {
                auto* ask = static_cast<QMessageBox*>(w);
                confirm = ask->text();
                ask->button(QMessageBox::Yes)->click();
            });
        // A D switch on the command line runs the Download command at start-up.
        start({"-d"});
        app->wait_for_transfer();
        QVERIFY(driver.finished());
        QCOMPARE(frame()->workspace()->subWindowList().size(), 1);
        if (caption == "<local>") caption = local;
        QCOMPARE(frame()->active_frame()->windowTitle(), caption);
        const QStringList got = active_lines();
        // The three-line rows end in a transfer, where the library may add lines before the
        // result, so the first two and the last are compared. The cancelled rows must match
        // exactly.
        if (lines.size() == 3) {
            QCOMPARE(got.value(0), lines[0]);
            QCOMPARE(got.value(1), lines[1]);
            QCOMPARE(got.last(), lines[2]);
        } else {
            QCOMPARE(got, lines);
        }
        // The text stays empty when no question came, so this also shows that a new file is saved
        // without asking.
        QCOMPARE(confirm.contains("already exists"), existing);
        if (sheet_ok) {
            // The user's documents, never the program's folder.
            QCOMPARE(folder, QDir::homePath() + "/Documents");
            QCOMPARE(QFileInfo(offered).fileName(), QString("receipt.txt"));
            QCOMPARE(frame()->active_frame()->document()->title(), QString("receipt.txt"));
        }
    }

    void pass_phrase_is_asked_once_per_run_and_masked() {
        // Without the variable the client has to ask for the phrase.
        box->unsetenv("KESTRANE_PASSPHRASE");
        // The local key pair exists.
        const std::string ring = PGPKM.pvtring;
        SET(PGPKM.pvtring, box->write("rings/secring.pgp", "key").c_str());
        // Runs on every way out of the test, including the early return of a failed check, so
        // later tests find the old ring path.
        const auto restore = qScopeGuard([&] { SET(PGPKM.pvtring, ring.c_str()); });
        start();
        int asked = 0;
        bool masked = false;
        const auto sheet_with_password = [](QWidget* w) {
            auto* sheet = static_cast<dlg_ZEVload*>(w);
            sheet->page_upld_dnld.edit(1000)->setText("pw");
            sheet->OnOK();
        };
        const auto cancel_ask = [&](QWidget* w) {
            ++asked;
            static_cast<QInputDialog*>(w)->reject();
        };
        const auto answer_ask = [&](QWidget* w) {
            ++asked;
            auto* ask = static_cast<QInputDialog*>(w);
            // The echo mode is read from the open dialog, before accept() closes it.
            masked = ask->textEchoMode() == QLineEdit::Password;
            ask->setTextValue("local phrase");
            ask->accept();
        };
        const QString path = QString::fromStdString(filing.string());
        {
            modal_driver driver;
            // Cancelling must not be remembered as an answer: the next upload has to ask again.
            driver.then("dlg_ZEVload", sheet_with_password).then("QInputDialog", cancel_ask);
            app->OpenDocumentFile(path);
            app->wait_for_transfer();
            QCOMPARE(active_lines().last(), QString("Cancelled"));
            QCOMPARE(active_lines().size(), 2); // the library was not called
        }
        // A QInputDialog step is queued in both rounds though only the first should use it. That
        // is why this loop does not check driver.finished().
        for (int round = 0; round < 2; ++round) {
            modal_driver driver;
            driver.then("dlg_ZEVload", sheet_with_password).then("QInputDialog", answer_ask);
            app->OpenDocumentFile(path);
            app->wait_for_transfer();
            settle();
        }
        // One prompt was cancelled and one answered. Had the phrase not been kept for the second
        // round, the count would be 3.
        QCOMPARE(asked, 2);
        QVERIFY(masked);
        for (const QString& line : active_lines()) QVERIFY(!line.contains("local phrase"));
    }

    // Before the key pair is made, the pass phrase is typed twice, and again
    // twice when the two differ.
    void a_new_key_pair_asks_for_its_pass_phrase_twice() {
        box->unsetenv("KESTRANE_PASSPHRASE");
        const std::string ring = PGPKM.pvtring;
        // No file is written at this path, and its absence is what makes the client treat the key
        // pair as new.
        SET(PGPKM.pvtring, (box->root() / "rings" / "secring.pgp").c_str());
        const auto restore = qScopeGuard([&] { SET(PGPKM.pvtring, ring.c_str()); });
        start();
        QStringList labels;
        QList<bool> masked;
        // Builds a step that notes the label and echo mode and then types the given text. The
        // pointer is captured by value because the parameter is gone by the time the step runs.
        const auto type = [&](const char* typed) {
            return [&, typed](QWidget* w) {
                auto* ask = static_cast<QInputDialog*>(w);
                labels << ask->labelText();
                masked << (ask->textEchoMode() == QLineEdit::Password);
                ask->setTextValue(typed);
                ask->accept();
            };
        };
        modal_driver driver;
        // "first" and "frist" differ, so the client must begin again with a fresh pair of prompts;
        // the second pair agrees and the upload goes on.
        driver
            .then("dlg_ZEVload",
                  [](QWidget* w) {
                      auto* sheet = static_cast<dlg_ZEVload*>(w);
                      sheet->page_upld_dnld.edit(1000)->setText("pw");
                      sheet->OnOK();
                  })
            .then("QInputDialog", type("first"))
            .then("QInputDialog", type("frist"))
            .then("QInputDialog", type("first"))
            .then("QInputDialog", type("first"));
        app->OpenDocumentFile(QString::fromStdString(filing.string()));
        app->wait_for_transfer();
        QVERIFY(driver.finished());
        const QString made = "A new key pair is being made for Filer <filer@example.org>.\n"
                             "Choose the pass phrase that protects it:";
        const QString again = "Type the same pass phrase again:";
        // The third label puts the reason in front of the first prompt's text, so the user is told
        // why the question has come back.
        QCOMPARE(labels,
                 QStringList({made, again, "The two pass phrases differ.\n" + made, again}));
        QCOMPARE(masked, QList<bool>({true, true, true, true}));
        // The library was called.
        QCOMPARE(active_lines().value(1), QString("    Using TCP/IP"));
    }

    // Cancel at either prompt for a new pass phrase cancels the transfer:
    // the library is not called and no key pair is made.
    void cancelling_a_new_pass_phrase_cancels_data() {
        QTest::addColumn<int>("prompt");
        QTest::newRow("the first prompt") << 1;
        QTest::newRow("the second prompt") << 2;
        // The fourth prompt is the second one of the repeated pair: "first", "frist", "first",
        // then the cancel.
        QTest::newRow("the second prompt after the two differed") << 4;
    }
    void cancelling_a_new_pass_phrase_cancels() {
        QFETCH(int, prompt);
        box->unsetenv("KESTRANE_PASSPHRASE");
        const std::string ring = PGPKM.pvtring;
        const fs::path new_ring = box->root() / "rings" / "secring.pgp";
        SET(PGPKM.pvtring, new_ring.c_str());
        const auto restore = qScopeGuard([&] { SET(PGPKM.pvtring, ring.c_str()); });
        start();
        int asked = 0;
        const auto answer = [&](QWidget* w) {
            auto* ask = static_cast<QInputDialog*>(w);
            // Counts the prompt before comparing, so asked is the number of the one now open.
            // Later prompts get "first", except the second, which gets "frist" to force the
            // repeat.
            if (++asked == prompt) return ask->reject();
            ask->setTextValue(asked == 2 ? "frist" : "first");
            ask->accept();
        };
        modal_driver driver;
        driver.then("dlg_ZEVload", [](QWidget* w) {
            auto* sheet = static_cast<dlg_ZEVload*>(w);
            sheet->page_upld_dnld.edit(1000)->setText("pw");
            sheet->OnOK();
        });
        // Exactly as many answers as prompts are expected. One prompt too many finds no step and
        // shows up as the driver's time-out.
        for (int i = 0; i < prompt; ++i) driver.then("QInputDialog", answer);
        app->OpenDocumentFile(QString::fromStdString(filing.string()));
        app->wait_for_transfer();
        QVERIFY(driver.finished());
        QVERIFY2(!driver.timed_out, "a prompt came that nobody answered");
        QCOMPARE(asked, prompt);
        QCOMPARE(active_lines().last(), QString("Cancelled"));
        QCOMPARE(active_lines().size(), 2); // the library was not called
        // The ring file must still be missing, so the cancel came before a key pair was written.
        QVERIFY(!fs::exists(new_ring));
    }

    void library_boxes_are_owned_by_the_main_window() {
        start();
        QWidget* owner = nullptr;
        QString caption;
        modal_driver driver;
        driver.then("dlg_ZEVload", choose_method(KESTRANE_METHOD_DRIVE_A))
            .then("QMessageBox", [&](QWidget* w) {
                // Owner and caption are read before the click, since the box may be gone once it
                // has been answered.
                owner = w->parentWidget();
                caption = w->windowTitle();
                static_cast<QMessageBox*>(w)->button(QMessageBox::Cancel)->click();
            });
        app->OpenDocumentFile(QString::fromStdString(filing.string()));
        app->wait_for_transfer();
        QCOMPARE(owner, static_cast<QWidget*>(frame()));
        QCOMPARE(caption, QString("KESTRANE"));
    }

    // Every control a user can reach has a name a screen reader can say: the
    // main window with a running transfer's status line, both pages of the
    // sheet, the help window, the Filing History and the About box. Scroll
    // bars count while hidden too: they show once there is more to see.
    void every_control_has_an_accessible_name() {
        start();
        // A filing window without a transfer; set_busy() puts it into the state of a running one,
        // so its controls can be examined at leisure.
        frame_view* window = frame()->new_filing();
        window->set_busy(true);
        // Walks the accessibility tree under a window breadth first and describes each control
        // without a name. The limit of 10000 nodes keeps the walk finite even if a child were to
        // lead back to its parent.
        const auto unnamed = [](QWidget* top) {
            QStringList missing;
            const QSet<QAccessible::Role> controls{
                QAccessible::PushButton,   QAccessible::CheckBox,    QAccessible::RadioButton,
                QAccessible::EditableText, QAccessible::ProgressBar, QAccessible::ComboBox,
                QAccessible::PageTab,      QAccessible::ButtonMenu,  QAccessible::ButtonDropDown,
                QAccessible::ScrollBar,    QAccessible::Table};
            QList<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(top)};
            for (int guard = 0; !pending.isEmpty() && guard < 10000; ++guard) {
                QAccessibleInterface* node = pending.takeFirst();
                if (node == nullptr) continue;
                // Children are queued before the node itself is filtered, so controls inside plain
                // containers or hidden parents are reached too.
                for (int i = 0; i < node->childCount(); ++i) pending << node->child(i);
                if (!controls.contains(node->role())) continue;
                if (node->state().invisible && node->role() != QAccessible::ScrollBar) continue;
                // A name made of spaces says nothing to a listener, so it counts as missing.
                if (node->text(QAccessible::Name).trimmed().isEmpty())
                    missing << QString("%1 %2 (role %3) in %4")
                                   .arg(node->object()->metaObject()->className(),
                                        node->object()->objectName())
                                   .arg(node->role())
                                   .arg(top->windowTitle());
            }
            return missing;
        };
        QStringList missing = unnamed(frame());
        dlg_ZEVload sheet(mode_upload, frame());
        sheet.prepare();
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        missing << unnamed(&sheet);
        // The field is filled before its page is left, and the switch is checked, because the next
        // walk would otherwise go over the first page again.
        sheet.page_upld_dnld.edit(1000)->setText("pw");
        QVERIFY(sheet.set_active_page(1));
        missing << unnamed(&sheet);
        sheet.hide();
        window->set_busy(false);
        QDialog* help = show_help_viewer(frame(), QUrl::fromLocalFile(help_page_path()));
        QVERIFY(QTest::qWaitForWindowExposed(help));
        missing << unnamed(help);
        help->close();
        history_window* history = frame()->show_history();
        missing << unnamed(history);
        history->close();
        dlg_about about(57346, 0, QStringLiteral("Jul 20 2000"));
        about.OnInitDialog();
        about.show();
        missing << unnamed(&about);
        about.close();
        // The findings from the several windows are gathered first, so a single failure names them
        // together.
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
        // The panes say what they show.
        progress_callback("2048");
        // The spoken name must follow the value shown: 2048 / 1024 gives "2.0 KB".
        QCOMPARE(QAccessible::queryAccessibleInterface(frame()->progress_pane())
                     ->text(QAccessible::Name),
                 QString("Progress: 2.0 KB"));
        progress_callback(nullptr);
    }

    void about_box_shows_title_and_date() {
        start();
        QString title;
        modal_driver driver;
        // The box is closed by a click inside it, not by a button. The title is taken first, while
        // the window is certain to exist.
        driver.then("dlg_about", [&](QWidget* w) {
            title = w->windowTitle();
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
        });
        frame()->command(ID_APP_ABOUT)->trigger();
        QVERIFY(driver.finished());
        // Only the frame of the title is compared, so the text between the brackets may change
        // without breaking the test.
        QVERIFY(title.startsWith("MVload ("));
        QVERIFY(title.endsWith(")"));
    }
};

// Creates the QApplication and runs the private slots as tests. The generated moc file is included
// after it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(app_test)
#include "app_test.moc"
