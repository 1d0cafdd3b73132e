// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// client_snapshot - draws the client's windows as a user sees them and saves
// the picture, for looking at the real thing on any platform (for example
// under xvfb-run). Usage: client_snapshot OUT.png: the main window with a
// filing window whose upload runs (the step and progress panes, progress
// bar, Cancel); the File menu, the settings sheet's two pages, the About box
// and the Filing History window go beside it as OUT-menu.png,
// OUT-upload.png, OUT-configure.png, OUT-about.png and OUT-history.png; then
// the sheet's message for an empty password (OUT-sheet-message.png), the
// boxes for a refused connection and for a missing trust file
// (OUT-refused.png, OUT-no-trust.png), cascaded filing windows and the
// Window menu listing them (OUT-cascade.png, OUT-window-menu.png) and the
// built-in help window (OUT-help.png).
#include "app_zevload.h"
#include "command_ids.h"
#include "dlg_about.h"
#include "dlg_zevload.h"
#include "error_box.h"
#include "frame_main.h"
#include "frame_view.h"
#include "help.h"
#include "history_window.h"
#include "trust_file.h"
#include "viewscrl_base.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cstdlib>

#include <functional>
#include <string>

namespace {

// Lets the windows paint and the window manager frame them.
void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Saves the modal window that `open` shows (it blocks until the window
// closes) as `name`, then closes it.
void snap_modal(const QString& name, const std::function<void()>& open) {
    QTimer::singleShot(400, [name] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->grab().save(name);
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        }
    });
    open();
}

void more_states(frame_main& frame, const QString& base) {
    // OK with the password still empty.
    dlg_ZEVload sheet(mode_upload, &frame);
    sheet.prepare();
    sheet.show();
    pause(200);
    snap_modal(base + QStringLiteral("-sheet-message.png"), [&] { sheet.OnOK(); });
    sheet.hide();

    // What the library shows when nothing listens at the host.
    snap_modal(base + QStringLiteral("-refused.png"), [&] {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("ERROR 10061"),
                        QStringLiteral("Connection refused [tcp_socket()]\r\n"), QMessageBox::Ok,
                        &frame);
        dress_library_box(box, QStringLiteral("127.0.0.1:6679"));
        box.exec();
    });

    // A fresh account: no trust file anywhere.
    ::setenv("KESTRANE_TRUSTED_KEYS", "/nonexistent/trusted-keys.asc", 1);
    snap_modal(base + QStringLiteral("-no-trust.png"),
               [&] { trust_file_ready(&frame, [](const QByteArray&) {}); });

    // Three filing windows, cascaded, and the Window menu listing them.
    for (int i = 0; i < 3; ++i) frame.new_filing();
    frame.cascade_windows();
    QMenu* window = frame.menuBar()->actions().at(2)->menu();
    window->popup(frame.mapToGlobal(
        frame.menuBar()->actionGeometry(frame.menuBar()->actions().at(2)).bottomLeft()));
    pause(300);
    frame.grab().save(base + QStringLiteral("-cascade.png"));
    window->grab().save(base + QStringLiteral("-window-menu.png"));
    window->hide();

    // The client's page, which lies beside this program in the build.
    const QString page =
        QFileInfo(help_page_path()).absolutePath() + QStringLiteral("/MVload.html");
    QDialog* help = show_help_viewer(&frame, QUrl::fromLocalFile(page));
    pause(300);
    help->grab().save(base + QStringLiteral("-help.png"));
    help->hide();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);

    frame_main frame;
    frame.resize(900, 600);
    frame.show();
    frame_view* filing = frame.new_filing();
    const char* lines[] = {"Uploading /home/filer/filings/q4-2026.pdp",
                           "Using TCP/IP",
                           "    Connecting to filing.example.org",
                           "    KESTRANE: filing service 2.1",
                           "    Entity: MV01 MV02",
                           "    Server key verified",
                           "    Sending the filing",
                           "    Preparing to upload",
                           "    Uploading"};
    for (const char* text : lines) {
        dynarray<sstring> one(1);
        one.at(0) = text;
        filing->view()->append_lines(one);
    }
    // An upload a sixteenth of the way through its filing.
    filing->set_busy(true);
    filing->set_progress(6);
    frame.set_transfer_running(true);
    frame.show_step(QStringLiteral("Uploading"));
    frame.set_status_text(progress_text(3355443, 52428800).toLatin1().constData(), 59143);

    dlg_ZEVload sheet(mode_upload, &frame);
    const QString date = build_date();
    dlg_about about(57346, 0, date, &frame);
    QString base = out;
    if (base.endsWith(QStringLiteral(".png"))) base.chop(4);

    QMenu* file = frame.menuBar()->actions().at(0)->menu();
    QTimer::singleShot(300, [&] {
        frame.grab().save(out);
        frame.set_transfer_running(false);
        file->popup(frame.mapToGlobal(QPoint(0, frame.menuBar()->height())));
    });
    QTimer::singleShot(600, [&] {
        file->grab().save(base + QStringLiteral("-menu.png"));
        file->hide();
        sheet.prepare();
        sheet.show();
        QTimer::singleShot(200, [&] {
            sheet.grab().save(base + QStringLiteral("-upload.png"));
            sheet.page_upld_dnld.edit(1000)->setText(QStringLiteral("secret"));
            sheet.page_upld_dnld.edit(1006)->setText(QStringLiteral("F-1029"));
            sheet.page_upld_dnld.edit(1008)->setText(QStringLiteral("filer@example.org"));
            sheet.set_active_page(1);
            QTimer::singleShot(200, [&] {
                sheet.grab().save(base + QStringLiteral("-configure.png"));
                sheet.hide();
                about.OnInitDialog();
                about.show();
                QTimer::singleShot(200, [&] {
                    about.grab().save(base + QStringLiteral("-about.png"));
                    about.hide();
                    history_window* history = frame.show_history();
                    QTimer::singleShot(200, [&, history] {
                        history->grab().save(base + QStringLiteral("-history.png"));
                        history->hide();
                        more_states(frame, base);
                        QApplication::quit();
                    });
                });
            });
        });
    });
    return QApplication::exec();
}
