// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// x_session - an X server (Xvfb) and a window manager (openbox) of a test's
// own, on a display the server picks, for the length of the test: the client
// meets a real desktop, framing, focus and key events included.
#pragma once

#include <QProcess>
#include <QString>

namespace kestrane::test {

class x_session {
  public:
    ~x_session();

    // Starts both on a screen of `screen` ("1024x768"); `folder` holds the
    // window manager's start-up mark. Empty when the session runs, else why not.
    QString start(const QString& folder, const QString& screen = QStringLiteral("1024x768"));

    // Stops the window manager where it is, and lets it go on: a window shown
    // in between is framed only then, as by a window manager on a loaded machine.
    void pause_window_manager();
    void resume_window_manager();

    // ":<number>", once started.
    const QString& display() const { return display_; }

    // Whether both programs are installed; else prints why not, for a skip.
    static bool available();

  private:
    QProcess server_;
    QProcess wm_;
    QString display_;
};

} // namespace kestrane::test
