// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "help.h"

#include "accessible_names.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

// Locates the program's help page and shows it in the desktop's browser or, failing that, in a
// built-in dialog. open_help_page starts the opener and returns without waiting; the process's
// signals and a timer settle the outcome later from the event loop. show_help_viewer steps in when
// no opener is found, or when it fails to start or ends badly within the wait.
int help_mode = -1;

QString help_page_path() {
    const QFileInfo program(QCoreApplication::applicationFilePath());
    // Only the last suffix is dropped: a.b.exe gives a.b.html.
    const QString name = program.completeBaseName() + QStringLiteral(".html");
    const QString beside = program.absolutePath() + QLatin1Char('/') + name;
    // Installed, the page lies in the prefix's data folder: <prefix>/share/kestrane/.
    const QString installed =
        QDir::cleanPath(program.absolutePath() + QStringLiteral("/../share/kestrane/") + name);
    // When neither file exists the path beside the program is returned, so the result may name a
    // missing page.
    return QFileInfo::exists(beside) || !QFileInfo::exists(installed) ? beside : installed;
}

namespace {

// How long the browser may take to say it could not open the page; one still
// running then has opened it and is left to the desktop.
constexpr int browser_answer_ms = 15000;

} // namespace

QDialog* show_help_viewer(QWidget* owner, const QUrl& page) {
    auto* viewer =
        owner != nullptr ? owner->findChild<QDialog*>(QStringLiteral("help_viewer")) : nullptr;
    QTextBrowser* text = nullptr;
    if (viewer == nullptr) {
        viewer = new QDialog(owner, Qt::Window);
        // This name is the key by which later calls find the window again under the same owner.
        viewer->setObjectName(QStringLiteral("help_viewer"));
        viewer->setWindowTitle(QStringLiteral("MVload Help"));
        text = new QTextBrowser(viewer);
        text->setObjectName(QStringLiteral("help_text"));
        text->setAccessibleName(QStringLiteral("Help"));
        name_scroll_bars(*text, QStringLiteral("Help"));
        text->setOpenExternalLinks(false);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, viewer);
        // The Close button emits rejected; closing only hides the dialog, which keeps it for
        // reuse.
        QObject::connect(buttons, &QDialogButtonBox::rejected, viewer, &QDialog::close);
        auto* column = new QVBoxLayout(viewer);
        column->addWidget(text);
        column->addWidget(buttons);
        viewer->resize(640, 520);
    } else {
        text = viewer->findChild<QTextBrowser*>(QStringLiteral("help_text"));
    }
    text->setSource(page);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

void open_help_page(QWidget* owner, const QUrl& page) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        show_help_viewer(owner, page);
        return;
    }
    auto* run = new QProcess(owner);
    run->setProgram(opener);
    // The page travels as one argument without a shell, so spaces need no quoting.
    run->setArguments({page.toString()});
    run->setStandardOutputFile(QProcess::nullDevice());
    run->setStandardErrorFile(QProcess::nullDevice());
    const QPointer<QWidget> window(owner);
    QObject::connect(run, &QProcess::finished, run,
                     [run, window, page](int code, QProcess::ExitStatus status) {
                         // A crash or a non-zero exit code, say 3, counts as not opened, and the
                         // viewer appears if the owner still exists.
                         if ((status != QProcess::NormalExit || code != 0) && window)
                             show_help_viewer(window, page);
                         run->deleteLater();
                     });
    QObject::connect(run, &QProcess::errorOccurred, run,
                     [run, window, page](QProcess::ProcessError e) {
                         // A failed start emits no finished signal, so it is handled here; a crash
                         // emits both, and reacting to it here too would run the fallback twice.
                         if (e != QProcess::FailedToStart) return;
                         if (window) show_help_viewer(window, page);
                         run->deleteLater();
                     });
    // A browser that keeps running has shown the page: it outlives this
    // program rather than being stopped with the window that asked.
    QTimer::singleShot(browser_answer_ms, run, [run] {
        if (run->state() == QProcess::NotRunning) return;
        // Disconnecting first keeps a browser closed much later with an error code from bringing
        // up the help window. Dropping the parent matters because destroying a QProcess kills its
        // running program.
        run->disconnect();
        run->setParent(nullptr);
    });
    // Started only after the handlers are connected, so an early failure is not missed.
    run->start();
}
