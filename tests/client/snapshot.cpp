// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// client_snapshot - draws the client's windows as a user sees them and saves
// the picture, for looking at the real thing on any platform (for example
// under xvfb-run). Usage: client_snapshot OUT.png: the main window with a
// filing window whose upload runs (progress pane, progress bar, Cancel); the
// File menu, the settings sheet's two pages, the About box and the Filing
// History window go beside it as OUT-menu.png, OUT-upload.png,
// OUT-configure.png, OUT-about.png and OUT-history.png.
#include "app_zevload.h"
#include "dlg_about.h"
#include "dlg_zevload.h"
#include "frame_main.h"
#include "frame_view.h"
#include "history_window.h"
#include "viewscrl_base.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <string>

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
                           "    Preparing to upload"};
    for (const char* text : lines) {
        dynarray<sstring> one(1);
        one.at(0) = text;
        filing->view()->append_lines(one);
    }
    // An upload a sixteenth of the way through its filing.
    filing->set_busy(true);
    filing->set_progress(6);
    frame.set_transfer_running(true);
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
                        QApplication::quit();
                    });
                });
            });
        });
    });
    return QApplication::exec();
}
