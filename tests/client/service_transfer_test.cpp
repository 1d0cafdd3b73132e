// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// MVload against the reference filing service: the Upload and Download
// commands run over TCP/IP through the real library to a kestrane-service
// on loopback, with every modal window answered by a modal_driver.
//
// One service serves the whole program: the library prepares its keyrings
// and trusts the service's authority once per process, as it does for a
// filer's run of MVload. The keyrings, the trust file and the service live in
// a temporary folder of the program (under the TMPDIR ctest gives it); each
// test case has a sandbox of its own for its filings, downloads and the
// library's scratch files. KESTRANE_PASSPHRASE is unset throughout, so every
// run of the client asks for the pass phrase.
#include "app_zevload.h"
#include "client_fixture.h"
#include "command_ids.h"
#include "dlg_zevload.h"
#include "filing_service.h"
#include "frame_main.h"
#include "frame_view.h"
#include "history_window.h"
#include "kestrane.h"
#include "modal_driver.h"
#include "sandbox.h"
#include "throttled_relay.h"
#include "viewscrl_base.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace fs = std::filesystem;
using kestrane::test::read_file;

namespace {

const char* const agency = "MV01";
const char* const filer_id = "F-1029";
const char* const filer_password = "right horse battery";
const char* const pass_phrase = "local phrase 7";

QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

using kestrane::test::transcript;

QStringList starting_with(const QStringList& lines, const QString& start) {
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith(start)) found << line;
    return found;
}

// The settings sheet as a filer fills it in: only the password is typed,
// the rest stands from the settings.
auto sheet_with_password(const char* password) {
    return [password](QWidget* w) {
        auto* sheet = static_cast<dlg_ZEVload*>(w);
        if (QLineEdit* edit = sheet->page_upld_dnld.edit(1000)) edit->setText(password);
        sheet->OnOK();
    };
}
void press_ok(QWidget* w) {
    static_cast<dlg_ZEVload*>(w)->OnOK();
}

// Types the path into the dialog's file name and presses its default button.
auto save_as(const fs::path& path) {
    return [path](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) return dialog->reject();
        name->setText(qpath(path));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    };
}

// What the library sends for a filing: its lines, ended by LF, CR LF or a
// lone CR, each ended by CR LF, a last line without a line end included.
std::string normalised(const std::string& filing) {
    std::string out;
    std::size_t at = 0;
    while (at < filing.size()) {
        auto end = filing.find_first_of("\r\n", at);
        if (end == std::string::npos) end = filing.size();
        out += filing.substr(at, end - at) + "\r\n";
        at = end + 1;
        if (end + 1 < filing.size() && filing[end] == '\r' && filing[end + 1] == '\n') ++at;
    }
    return out;
}

} // namespace

class service_transfer_test : public QObject {
    Q_OBJECT
    QTemporaryDir program_folder;
    std::unique_ptr<kestrane::test::filing_service> service;
    std::unique_ptr<kestrane::test::sandbox> box;
    std::unique_ptr<app_MVload> app;
    // The pass-phrase dialogs this run of the client showed, and whether
    // each was masked.
    QList<bool> asked_masked;
    int filings_made = 0;

    frame_main* frame() { return app->main_frame(); }
    QStringList active_lines() { return transcript(frame()->active_view()); }

    // Runs the event loop until the running transfer has returned; false
    // when it is still running after a minute (it has hung).
    bool transfer_returned() {
        return QTest::qWaitFor([this] { return !app->transfer_running(); }, 60000);
    }
    static constexpr const char* hung = "the transfer did not end within 60 s";

    void start() {
        app = std::make_unique<app_MVload>();
        QVERIFY(app->InitInstance({}));
        QVERIFY(QTest::qWaitForWindowExposed(frame()));
    }

    // Answers the pass-phrase dialog as the filer does.
    std::function<void(QWidget*)> give_pass_phrase(const char* typed = pass_phrase) {
        return [this, typed](QWidget* w) {
            auto* ask = static_cast<QInputDialog*>(w);
            asked_masked << (ask->textEchoMode() == QLineEdit::Password);
            ask->setTextValue(typed);
            ask->accept();
        };
    }

    // The first transfer of a run asks for the pass phrase after the sheet.
    void expect_sheet(modal_driver& driver, const char* password) {
        driver.then("dlg_ZEVload", sheet_with_password(password));
        expect_pass_phrase(driver, pass_phrase);
    }

    // The first transfer of a run asks for the pass phrase: twice while the
    // key pair is still to be made.
    void expect_pass_phrase(modal_driver& driver, const char* typed) {
        if (!asked_masked.isEmpty()) return;
        driver.then("QInputDialog", give_pass_phrase(typed));
        if (!fs::exists(PGPKM.pvtring)) driver.then("QInputDialog", give_pass_phrase(typed));
    }

    QString upload(const fs::path& filing, const char* password) {
        modal_driver driver;
        expect_sheet(driver, password);
        doc* document = app->OpenDocumentFile(qpath(filing));
        if (document == nullptr) return "no document";
        if (!transfer_returned()) return hung;
        if (!driver.finished()) return "a window did not come";
        if (!driver.unexpected_boxes.isEmpty()) return driver.unexpected_boxes.join(" | ");
        return {};
    }

    // A download through the sheet, with `password` typed there when given.
    void download(const fs::path& local, bool over_existing, const char* typed = pass_phrase,
                  const char* password = nullptr) {
        modal_driver driver;
        if (password != nullptr)
            driver.then("dlg_ZEVload", sheet_with_password(password));
        else
            driver.then("dlg_ZEVload", press_ok);
        driver.then("QFileDialog", save_as(local));
        if (over_existing)
            driver.then("QMessageBox", [](QWidget* w) {
                static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
            });
        expect_pass_phrase(driver, typed);
        app->OnFileNew();
        QVERIFY2(transfer_returned(), hung);
        QVERIFY(driver.finished());
        QVERIFY2(driver.unexpected_boxes.isEmpty(), qPrintable(driver.unexpected_boxes.join("|")));
    }

    // A one-line filing of the test's own: the journal, which every test of
    // the program shares, has seen no upload of it.
    fs::path own_filing() {
        return box->write("filings/q4.pdp", "LINE 1\nRUN " + std::to_string(++filings_made) + "\n");
    }

    // A filing that compresses badly, so that what is sent stays about its
    // size; each one new to the journal.
    fs::path large_filing(std::size_t megabytes) {
        std::string content;
        QRandomGenerator random(7 + ++filings_made);
        while (content.size() < megabytes * 1024 * 1024) {
            QByteArray line(57, Qt::Uninitialized);
            for (char& c : line) c = static_cast<char>(random.bounded(256));
            content += line.toBase64().toStdString() + "\n";
        }
        return box->write("filings/large.pdp", content);
    }

    std::size_t stored_filings() const {
        return std::distance(fs::directory_iterator(service->inbox()), fs::directory_iterator());
    }

    // Starts an upload of `filing` through a line of 100 KB/s and returns
    // once the library sends it, with the window still answering: it lays
    // itself out anew when resized, and its menus open.
    // After a cancel: runs the event loop until `stopped` holds and says
    // whether it does. A cancel nobody heard lets the upload go on; once half
    // the filing has passed `relay` the wait is over, rather than after the
    // rest of the slow upload or the minute that bounds a hang.
    bool stopped_before_half_sent(const kestrane::test::throttled_relay& relay,
                                  const fs::path& filing, const std::function<bool()>& stopped) {
        const std::size_t half = fs::file_size(filing) / 2;
        (void)QTest::qWaitFor([&] { return stopped() || relay.sent_to_target() >= half; }, 60000);
        return stopped();
    }
    static constexpr const char* went_on = "the upload went on after the cancel";

    void upload_slowly(const fs::path& filing, kestrane::test::throttled_relay& relay) {
        SET(INI.TCPHost, ("127.0.0.1:" + std::to_string(relay.port())).c_str());
        modal_driver driver;
        expect_sheet(driver, filer_password);
        QVERIFY(app->OpenDocumentFile(qpath(filing)) != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished(), 20000);
        // Until it sends, or ends without sending (then at once, not after
        // the minute that only a hang waits).
        QTRY_VERIFY_WITH_TIMEOUT(
            active_lines().contains("    Uploading") || !app->transfer_running(), 60000);
        QVERIFY2(app->transfer_running(),
                 qPrintable("the upload ended before it sent:\n" + active_lines().join("\n")));
        const QSize before = frame()->centralWidget()->size();
        frame()->resize(frame()->size() + QSize(40, 30));
        QTRY_VERIFY_WITH_TIMEOUT(frame()->centralWidget()->size() != before, 5000);
        QMenu* file = frame()->menuBar()->actions().at(0)->menu();
        file->popup(frame()->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY_WITH_TIMEOUT(file->isVisible(), 5000);
        file->hide();
        QVERIFY(frame()->active_frame()->progress_bar()->isVisible());
        QVERIFY2(app->transfer_running(), "the upload ended before the checks");
    }

    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

  private slots:
    void initTestCase() {
        // The program runs in the environment ctest gives it (its own HOME,
        // XDG folders and TMPDIR); each test case adds a sandbox of its own.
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
        const bool was_running = service && service->running();
        const int status = service ? service->stop() : -1;
        service.reset();
        if (was_running) QCOMPARE(status, 0);
    }

    void init() {
        box = std::make_unique<kestrane::test::sandbox>();
        asked_masked.clear();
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
        // A case that failed with its transfer still running leaves it to end
        // here: its line went with the case's relay, and the box that says
        // so is answered rather than left open with nobody to close it.
        if (app && app->transfer_running()) {
            modal_driver answer_boxes;
            QVERIFY2(transfer_returned(), hung);
        }
        app.reset();
        box.reset();
    }

    // The status bar's left pane names each step of the transfer as it comes,
    // never a detail below one, and says "Ready" again at the end; a screen
    // reader hears it in the pane's name. The first case of the run: its
    // transfer makes the key pair, whose details the library indents with a
    // tab.
    void the_status_pane_names_each_step() {
        QVERIFY(!fs::exists(PGPKM.pvtring));
        QSignalSpy shown(frame(), &frame_main::step_shown);
        QCOMPARE(upload(own_filing(), filer_password), QString());
        const QStringList lines = active_lines();
        QStringList steps;
        for (const QList<QVariant>& signal : shown) steps << signal.at(0).toString();
        QVERIFY(steps.size() >= 2);
        QCOMPARE(steps.takeLast(), QString("Ready"));
        for (const QString& step : steps)
            QVERIFY2(lines.contains("    " + step),
                     qPrintable(step + " is no step of:\n" + lines.join("\n")));
        for (const char* step :
             {"Generating local keyring pair using", "Connecting to ", "Uploading",
              "Waiting for server response...", "Server response : ACCEPTED "})
            QVERIFY2(!starting_with(steps, step).isEmpty(), qPrintable(steps.join("\n")));
        QCOMPARE(frame()->step_pane()->text(), QString("Ready"));
        QCOMPARE(frame()->step_pane()->accessibleName(), QString("Status: Ready"));
    }

    void a_completed_upload_is_stored_as_sent() {
        const std::string content = "HDR|2026|Q4\nLINE 1\r\nLINE 2 kept\rcut here\n\nLAST no LF";
        const fs::path filing = box->write("filings/q4.pdp", content);
        // The status bar's counts are painted from inside the transfer.
        struct recorder : QObject {
            QStringList painted;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Paint) painted << static_cast<QLabel*>(o)->text();
                return false;
            }
        } counts;
        frame()->progress_pane()->installEventFilter(&counts);
        QCOMPARE(upload(filing, filer_password), QString());
        frame()->progress_pane()->removeEventFilter(&counts);
        counts.painted.removeAll(QString());
        QVERIFY(!counts.painted.isEmpty());
        // Bytes with their unit; while the filing is read, its share of it.
        const QRegularExpression shown(R"(^\d+(\.\d)? (bytes|KB|MB)( of \S+ \S+ \x{b7} \d+ %)?$)");
        for (const QString& count : counts.painted)
            QVERIFY2(shown.match(count).hasMatch(), qPrintable(count));
        const QString of_filing = QString(" of %1 bytes").arg(content.size());
        QVERIFY2(std::any_of(counts.painted.begin(), counts.painted.end(),
                             [&](const QString& c) { return c.contains(of_filing); }),
                 qPrintable(counts.painted.join(" | ")));

        const QStringList lines = active_lines();
        QCOMPARE(lines.value(0), "Uploading " + qpath(filing));
        QCOMPARE(lines.value(1), QString("    Using TCP/IP"));
        QVERIFY(lines.contains("    Connecting to " + QString::fromStdString(service->host())));
        QVERIFY(lines.contains("    Identifying agency MV01"));
        const QStringList verdicts = starting_with(lines, "    Server response : ");
        QCOMPARE(verdicts.size(), 1);
        QVERIFY2(verdicts[0].startsWith("    Server response : ACCEPTED "),
                 qPrintable(verdicts[0]));
        QCOMPARE(lines.last(), QString("Succeeded"));
        for (const QString& line : lines) {
            QVERIFY(!line.contains(filer_password));
            QVERIFY(!line.contains(pass_phrase));
        }
        QCOMPARE(frame()->progress_pane()->text(), QString());

        const std::string receipt = verdicts[0].section(' ', -1).toStdString();
        const fs::path stored = service->inbox() / (receipt + ".pdp");
        QVERIFY2(fs::exists(stored), stored.c_str());
        QCOMPARE(read_file(stored), normalised(content));
        const std::string details = read_file(service->inbox() / (receipt + ".txt"));
        QVERIFY(details.find("FilerID: F-1029\n") != std::string::npos);
        QVERIFY(details.find("FilerEmail: filer@example.org\n") != std::string::npos);
    }

    void refused_uploads_fail_with_the_service_reason_data() {
        QTest::addColumn<QString>("filer");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("reason");
        QTest::newRow("wrong password")
            << filer_id << "wrong horse"
            << "    Server response : REFUSED: unknown filer or wrong password";
        QTest::newRow("unknown filer")
            << "F-9999" << filer_password
            << "    Server response : REFUSED: unknown filer or wrong password";
    }
    void refused_uploads_fail_with_the_service_reason() {
        QFETCH(QString, filer);
        QFETCH(QString, password);
        QFETCH(QString, reason);
        SET(INI.FilerID, filer.toLatin1().constData());
        const fs::path filing = own_filing();
        const std::size_t stored_before =
            std::distance(fs::directory_iterator(service->inbox()), fs::directory_iterator());
        const QByteArray typed = password.toLatin1();
        QCOMPARE(upload(filing, typed.constData()), QString());
        const QStringList lines = active_lines();
        QCOMPARE(lines.value(0), "Uploading " + qpath(filing));
        QVERIFY2(lines.contains(reason), qPrintable(lines.join("\n")));
        QCOMPARE(lines.last(), QString("Failed"));
        for (const QString& line : lines) QVERIFY(!line.contains(typed));
        QCOMPARE(std::size_t(std::distance(fs::directory_iterator(service->inbox()),
                                           fs::directory_iterator())),
                 stored_before);
    }

    void a_download_is_installed_at_the_chosen_path() {
        // Bytes a text conversion would change: a TCP download is binary.
        const std::string first = "RECEIPT 1\r\nno LF at the end\n\xe9\xff\x01";
        const std::string second = "RECEIPT 2\r\n";
        SET(INI.FileReq, "receipt-q4.txt");
        std::ofstream(service->outbox() / "receipt-q4.txt", std::ios::binary) << first;
        const fs::path local = box->root() / "downloads" / "receipt.txt";
        fs::create_directories(local.parent_path());

        download(local, false);
        QCOMPARE(frame()->active_frame()->windowTitle(), qpath(local));
        QStringList lines = active_lines();
        QCOMPARE(lines.value(0), QString("Downloading receipt-q4.txt"));
        QCOMPARE(lines.value(1), QString("    Using TCP/IP"));
        QVERIFY(lines.contains("    Server response : OK"));
        QCOMPARE(lines.last(), QString("Succeeded"));
        QCOMPARE(read_file(local), first);
        QVERIFY(!fs::exists(local.string() + ".~"));

        // The second download keeps the first as the backup.
        std::ofstream(service->outbox() / "receipt-q4.txt", std::ios::binary | std::ios::trunc)
            << second;
        settle();
        download(local, true);
        QCOMPARE(frame()->workspace()->subWindowList().size(), 1);
        QCOMPARE(frame()->active_frame()->windowTitle(), qpath(local));
        lines = active_lines();
        QCOMPARE(lines.last(), QString("Succeeded"));
        QCOMPARE(read_file(local), second);
        QCOMPARE(read_file(local.string() + ".~"), first);
        QCOMPARE(asked_masked.size(), 1);
    }

    void a_download_the_service_refuses_fails_and_installs_nothing() {
        SET(INI.FileReq, "not-there.txt");
        const fs::path local = box->root() / "not-there.txt";
        download(local, false);
        const QStringList lines = active_lines();
        QVERIFY2(lines.contains("    Server response : REFUSED: no such file"),
                 qPrintable(lines.join("\n")));
        QCOMPARE(lines.last(), QString("Failed"));
        QVERIFY(!fs::exists(local));
    }

    void a_filer_file_comes_only_with_the_password_typed_in_the_sheet() {
        SET(INI.FileReq, "assessment.txt");
        fs::create_directories(service->outbox() / filer_id);
        std::ofstream(service->outbox() / filer_id / "assessment.txt", std::ios::binary)
            << "for F-1029 only\n";
        const fs::path local = box->write("assessment.txt", "kept\n");
        const struct {
            const char* password;
            const char* verdict;
        } refused[] = {{"", "REFUSED: no such file"},
                       {"wrong horse", "REFUSED: unknown filer or wrong password"}};
        for (const auto& c : refused) {
            download(local, true, pass_phrase, c.password);
            const QStringList lines = active_lines();
            QVERIFY2(lines.contains(QString("    Server response : ") + c.verdict),
                     qPrintable(lines.join("\n")));
            QCOMPARE(read_file(local), std::string("kept\n"));
            QVERIFY(!fs::exists(local.string() + ".~"));
            settle();
        }
        download(local, true, pass_phrase, filer_password);
        QCOMPARE(active_lines().last(), QString("Succeeded"));
        QCOMPARE(read_file(local), std::string("for F-1029 only\n"));
        QCOMPARE(read_file(local.string() + ".~"), std::string("kept\n"));
    }

    void the_pass_phrase_is_asked_once_per_run_and_masked() {
        const fs::path filing = own_filing();
        SET(INI.FileReq, "phrase.txt");
        std::ofstream(service->outbox() / "phrase.txt", std::ios::binary) << "for the key\n";
        const fs::path local = box->root() / "phrase.txt";

        QCOMPARE(upload(filing, filer_password), QString());
        QCOMPARE(active_lines().last(), QString("Succeeded"));
        settle();
        download(local, false);
        QCOMPARE(active_lines().last(), QString("Succeeded"));
        QCOMPARE(read_file(local), std::string("for the key\n"));
        QCOMPARE(asked_masked, QList<bool>{true});

        // A new run asks again.
        app.reset();
        asked_masked.clear();
        start();
        settle();
        QCOMPARE(upload(own_filing(), filer_password), QString());
        QCOMPARE(active_lines().last(), QString("Succeeded"));
        QCOMPARE(asked_masked, QList<bool>{true});
    }

    void an_upload_while_the_service_is_down_stops_with_the_reason_in_a_box() {
        const fs::path filing = own_filing();
        QCOMPARE(service->stop(), 0);
        QString caption;
        QString text;
        QString details;
        bool task_modal = false;
        {
            modal_driver driver;
            expect_sheet(driver, filer_password);
            driver.then("QMessageBox", [&](QWidget* w) {
                caption = w->windowTitle();
                text = static_cast<QMessageBox*>(w)->text();
                details = static_cast<QMessageBox*>(w)->informativeText();
                // A platform error blocks the whole program, not one window.
                task_modal = w->windowModality() == Qt::ApplicationModal;
                static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click();
            });
            app->OpenDocumentFile(qpath(filing));
            QVERIFY2(transfer_returned(), hung);
            QVERIFY(driver.finished());
        }
        try {
            service->start();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        const QStringList lines = active_lines();
        QVERIFY2(
            lines.contains("    Connecting to 127.0.0.1:" + QString(INI.TCPHost).section(':', 1)),
            qPrintable(lines.join("\n")));
        // A connection that cannot be made stops the transfer; the box said
        // why, and so does the transcript.
        QCOMPARE(lines.last(), QString("Stopped"));
        const QString reason = lines.value(lines.size() - 2);
        QVERIFY2(reason.startsWith("ERROR 10061: ") && reason.contains("[tcp_socket()]"),
                 qPrintable(reason));
        QCOMPARE(caption, QString("ERROR 10061"));
        // The plain sentence first, the library's code and text below it.
        QCOMPARE(text, "No filing service answered at " + QString(INI.TCPHost) +
                           ". Check the host on the Configure page.");
        QVERIFY2(details.contains("[tcp_socket()]"), qPrintable(details));
        QVERIFY(task_modal);
    }

    // A wrong pass phrase is asked again, three tries in all, and is not
    // kept for the next transfer; each try asks for what the first did (the
    // filer's own file needs the filer's id and password every time).
    void a_wrong_pass_phrase_is_asked_again_data() {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("filer_file");
        QTest::newRow("right at the second try")
            << QStringList{"not the phrase", pass_phrase} << "Succeeded" << false;
        QTest::newRow("the filer's own file, right at the second try")
            << QStringList{"not the phrase", pass_phrase} << "Succeeded" << true;
        QTest::newRow("wrong three times")
            << QStringList{"not the phrase", "nor this", "still not"} << "Failed" << false;
    }
    void a_wrong_pass_phrase_is_asked_again() {
        QFETCH(QStringList, typed);
        QFETCH(QString, result);
        QFETCH(bool, filer_file);
        // The local key exists, made with the right phrase.
        QCOMPARE(upload(own_filing(), filer_password), QString());
        app.reset();
        asked_masked.clear();
        start();
        // A name of its own: the public file of another row must not answer.
        const char* const name = filer_file ? "own-wrong-phrase.txt" : "wrong-phrase.txt";
        SET(INI.FileReq, name);
        const fs::path outbox = filer_file ? service->outbox() / filer_id : service->outbox();
        fs::create_directories(outbox);
        std::ofstream(outbox / name, std::ios::binary) << "new\n";
        const fs::path local = box->write("kept.txt", "kept\n");
        QStringList labels;
        {
            modal_driver driver;
            if (filer_file)
                driver.then("dlg_ZEVload", sheet_with_password(filer_password));
            else
                driver.then("dlg_ZEVload", press_ok);
            driver.then("QFileDialog", save_as(local)).then("QMessageBox", [](QWidget* w) {
                static_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click();
            });
            for (const QString& phrase : typed)
                driver.then("QInputDialog", [&labels, phrase](QWidget* w) {
                    auto* ask = static_cast<QInputDialog*>(w);
                    labels << ask->labelText().section(' ', 0, 1);
                    ask->setTextValue(phrase);
                    ask->accept();
                });
            app->OnFileNew();
            QTRY_VERIFY_WITH_TIMEOUT(!app->transfer_running() && driver.finished(), 60000);
            QVERIFY2(driver.unexpected_boxes.isEmpty(),
                     qPrintable(driver.unexpected_boxes.join("|")));
        }
        QStringList expected_labels{"Pass phrase"};
        while (expected_labels.size() < typed.size()) expected_labels << "Wrong pass";
        QCOMPARE(labels, expected_labels);
        const QStringList lines = active_lines();
        QCOMPARE(lines.last(), result);
        QCOMPARE(lines.count("        Wrong pass phrase for the local key"),
                 result == "Succeeded" ? typed.size() - 1 : typed.size());
        QCOMPARE(read_file(local), std::string(result == "Succeeded" ? "new\n" : "kept\n"));
        const QStringList staged =
            QDir(QString::fromStdString(box->tmp().string())).entryList(QDir::Files);
        QVERIFY2(staged.isEmpty(), qPrintable(staged.join(",")));
        if (result == "Succeeded") return;

        // The next transfer asks afresh.
        settle();
        asked_masked.clear();
        download(box->root() / "next.txt", false);
        QCOMPARE(asked_masked.size(), 1);
        QCOMPARE(active_lines().last(), QString("Succeeded"));
    }

    // Each way of cancelling stops the upload at once, says so and stores nothing.
    void cancelling_a_slow_upload_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the window's Cancel button") << "button";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("File > Cancel Transfer") << "menu";
    }
    void cancelling_a_slow_upload() {
        QFETCH(QString, how);
        const fs::path filing = large_filing(3);
        kestrane::test::throttled_relay relay(service->port(), 100 * 1024);
        const std::size_t stored_before = stored_filings();
        upload_slowly(filing, relay);
        if (QTest::currentTestFailed()) return;
        if (how == "button") {
            QTest::mouseClick(frame()->active_frame()->cancel_button(), Qt::LeftButton);
        } else if (how == "escape") {
            frame()->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(frame()));
            QTest::keyClick(frame()->active_frame()->view(), Qt::Key_Escape);
        } else {
            frame()->command(ID_TRANSFER_CANCEL)->trigger();
        }
        QVERIFY2(
            stopped_before_half_sent(relay, filing, [this] { return !app->transfer_running(); }),
            went_on);
        const QStringList lines = active_lines();
        QCOMPARE(lines.last(), QString("Cancelled"));
        QVERIFY2(lines.contains("    Cancelled by the user"), qPrintable(lines.join("\n")));
        QVERIFY(starting_with(lines, "    Server response").isEmpty());
        // Far less than the filing went over the line.
        QVERIFY(relay.sent_to_target() < fs::file_size(filing) / 2);
        QCOMPARE(stored_filings(), stored_before);
        QVERIFY(!frame()->active_frame()->progress_bar()->isVisible());
        QVERIFY(frame()->command(ID_FILE_OPEN)->isEnabled());
    }

    // Closing the main window asks; Yes stops the transfer and then closes,
    // No leaves both running.
    void quitting_during_a_transfer_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void quitting_during_a_transfer() {
        QFETCH(bool, stop);
        const fs::path filing = large_filing(3);
        kestrane::test::throttled_relay relay(service->port(), 100 * 1024);
        upload_slowly(filing, relay);
        if (QTest::currentTestFailed()) return;
        QSignalSpy ended(app.get(), &app_ZEVload::transfer_ended);
        QString question;
        modal_driver driver;
        driver.then("QMessageBox", [&](QWidget* w) {
            auto* ask = static_cast<QMessageBox*>(w);
            question = ask->text();
            ask->button(stop ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        QTimer::singleShot(0, frame(), [this] { frame()->close(); });
        QTRY_VERIFY_WITH_TIMEOUT(driver.finished(), 10000);
        QCOMPARE(question, QString("A transfer is running. Stop it and quit?"));
        if (stop) {
            // The library has returned before the window went.
            QVERIFY2(
                stopped_before_half_sent(relay, filing, [this] { return !frame()->isVisible(); }),
                went_on);
            QVERIFY(!app->transfer_running());
            QCOMPARE(ended.size(), 1);
            QCOMPARE(ended.at(0).at(0).toInt(), KESTRANE_STOPPED);
            QVERIFY(frame()->workspace()->subWindowList().isEmpty());
        } else {
            QVERIFY(frame()->isVisible());
            QVERIFY(app->transfer_running());
            QCOMPARE(ended.size(), 0);
            app->OnCancelTransfer();
            QVERIFY2(stopped_before_half_sent(relay, filing,
                                              [this] { return !app->transfer_running(); }),
                     went_on);
            QCOMPARE(active_lines().last(), QString("Cancelled"));
        }
    }

    // File > Filing History after an upload: the newest row is that upload,
    // with its receipt; the table sorts by any column; a row opens its
    // transcript and signed receipt in a filing window; Copy receipt copies
    // it. Sending the same filing again asks first, and No is the default.
    // File > Filing History during an upload reads the journal on the GUI
    // thread while the worker writes it: the running upload is listed, and
    // the upload goes on to its receipt.
    void the_history_opens_during_an_upload() {
        const fs::path filing = large_filing(1);
        kestrane::test::throttled_relay relay(service->port(), 200 * 1024);
        upload_slowly(filing, relay);
        if (QTest::currentTestFailed()) return;
        history_window* history = frame()->show_history();
        QTableWidget* table = history->table();
        QVERIFY(table->rowCount() > 0);
        QCOMPARE(table->item(0, history_window::file)->toolTip(), qpath(filing));
        QVERIFY2(app->transfer_running(), "the upload ended before the history opened");
        history->reload();
        QVERIFY2(transfer_returned(), hung);
        QVERIFY2(!starting_with(active_lines(), "    Server response : ACCEPTED").isEmpty(),
                 qPrintable(active_lines().join("\n")));
        history->reload();
        QCOMPARE(table->item(0, history_window::state)->text(), QStringLiteral("accepted"));
        history->close();
    }

    void the_history_shows_the_upload_and_sending_it_again_asks_first() {
        const fs::path filing = box->write("filings/history.pdp", "HISTORY|2026|Q4\nONE LINE\n");
        QCOMPARE(upload(filing, filer_password), QString());
        const std::size_t stored = stored_filings();

        history_window* history = frame()->show_history();
        QTableWidget* table = history->table();
        QVERIFY(table->rowCount() > 0);
        QCOMPARE(table->item(0, history_window::file)->toolTip(), qpath(filing));
        QCOMPARE(table->item(0, history_window::state)->text(), QStringLiteral("accepted"));
        QCOMPARE(table->item(0, history_window::method)->text(), QStringLiteral("TCP/IP"));
        QCOMPARE(table->item(0, history_window::agency)->text(), QString(agency));
        const QString receipt_id = table->item(0, history_window::receipt)->text();
        QVERIFY(!receipt_id.isEmpty());
        QVERIFY(history->copy_button()->isEnabled());
        history->copy_button()->click();
        QVERIFY(QApplication::clipboard()->text().startsWith("-----BEGIN PGP SIGNED MESSAGE-----"));
        QVERIFY(QApplication::clipboard()->text().contains("Receipt: " + receipt_id + "\n"));

        table->sortItems(history_window::file, Qt::AscendingOrder);
        for (int row = 1; row < table->rowCount(); ++row)
            QVERIFY(table->item(row - 1, history_window::file)->text() <=
                    table->item(row, history_window::file)->text());
        int row = 0;
        while (row < table->rowCount() &&
               table->item(row, history_window::receipt)->text() != receipt_id)
            ++row;
        QVERIFY(row < table->rowCount());
        frame_view* window = history->open_row(row);
        QVERIFY(window != nullptr);
        const QStringList lines = transcript(window->view());
        QVERIFY2(lines.contains("    Server response : ACCEPTED " + receipt_id),
                 qPrintable(lines.join("\n")));
        QVERIFY(lines.contains("Signed receipt:"));
        QVERIFY(lines.contains("Receipt: " + receipt_id));
        QVERIFY(lines.contains("-----END PGP SIGNATURE-----"));
        history->close();

        // Again: the question, answered with its default.
        const auto send_again = [&](QMessageBox::StandardButton answer) {
            modal_driver driver;
            driver.then("dlg_ZEVload", sheet_with_password(filer_password));
            QString asked;
            QMessageBox::StandardButton default_button = QMessageBox::NoButton;
            driver.then("QMessageBox", [&](QWidget* w) {
                auto* box = static_cast<QMessageBox*>(w);
                asked = box->text();
                default_button = box->standardButton(box->defaultButton());
                box->button(answer == QMessageBox::NoButton ? default_button : answer)->click();
            });
            app->OpenDocumentFile(qpath(filing));
            QVERIFY2(transfer_returned(), hung);
            QVERIFY(driver.finished());
            QVERIFY2(asked.startsWith("This filing was accepted on ") &&
                         asked.endsWith(" as " + receipt_id + ". Send it again?"),
                     qPrintable(asked));
            QCOMPARE(default_button, QMessageBox::No);
        };
        send_again(QMessageBox::NoButton);
        QCOMPARE(active_lines().last(), QStringLiteral("Cancelled"));
        QCOMPARE(stored_filings(), stored);

        send_again(QMessageBox::Yes);
        QVERIFY(active_lines().contains("    Server response : ACCEPTED " + receipt_id));
        QCOMPARE(active_lines().last(), QStringLiteral("Succeeded"));
        QCOMPARE(stored_filings(), stored); // the service knows it: nothing stored twice
    }
};

QTEST_MAIN(service_transfer_test)
#include "service_transfer_test.moc"
