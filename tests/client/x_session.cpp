// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "x_session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace kestrane::test {

// Runs a private X server with a window manager on it, and ends both on destruction. start() goes
// strictly in order: the server reports its display number through a pipe, that number goes into
// the window manager's environment, and a file touched by the window manager marks the session as
// ready.
x_session::~x_session() {
    // The window manager goes first, while the server it is connected to still runs.
    for (QProcess* p : {&wm_, &server_}) {
        if (p->state() == QProcess::NotRunning) continue;
        p->terminate();
        // A paused window manager does not act on the terminate request, so it is the kill after 5
        // s that ends it.
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

bool x_session::available() {
    for (const char* program : {"Xvfb", "openbox"}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            std::printf("SKIP: %s is not installed (apt-get install xvfb openbox)\n", program);
            return false;
        }
    }
    return true;
}

QString x_session::start(const QString& folder, const QString& screen) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // Xvfb writes the number of the display it took to the descriptor.
    server_.setProgram(QStandardPaths::findExecutable("Xvfb"));
    // The descriptor number means the same in the child, since pipe() makes inheritable ends. A
    // screen of "1024x768" becomes "1024x768x24".
    server_.setArguments({"-displayfd", QString::number(fds[1]), "-screen", "0", screen + "x24",
                          "-nolisten", "tcp"});
    server_.setChildProcessModifier([fd = fds[0]] { ::close(fd); });
    server_.start();
    ::close(fds[1]);
    if (!server_.waitForStarted(10000)) {
        ::close(fds[0]);
        return "Xvfb did not start";
    }
    // The parent has closed its own write end by now. Otherwise a server that exits early would
    // never produce end of file here.
    QByteArray number;
    char c = 0;
    // Bounded by the server: it writes the number or exits, closing the pipe.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.isEmpty()) return "Xvfb gave no display number";
    display_ = ":" + QString::fromLatin1(number);

    // The folder must not hold this file from an earlier session, or the wait below ends at once.
    const QString ready = folder + "/openbox-ready";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    wm_.setProcessEnvironment(env);
    wm_.setProgram(QStandardPaths::findExecutable("openbox"));
    wm_.setArguments({"--sm-disable", "--startup", "touch " + ready});
    wm_.start();
    if (!wm_.waitForStarted(30000)) return "openbox did not start within 30 s";
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(ready) && waited.elapsed() < 30000) QThread::msleep(20);
    if (!QFile::exists(ready)) return "openbox did not report its start within 30 s";
    return {};
}

void x_session::pause_window_manager() {
    // Without a running process the id is 0, and kill() with 0 would stop the test's own process
    // group.
    if (wm_.state() == QProcess::Running) ::kill(static_cast<pid_t>(wm_.processId()), SIGSTOP);
}

void x_session::resume_window_manager() {
    if (wm_.state() == QProcess::Running) ::kill(static_cast<pid_t>(wm_.processId()), SIGCONT);
}

} // namespace kestrane::test
