// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Placement under a real window manager: the test starts its own X server
// (Xvfb) and openbox on it, then starts the main frame three times over one
// settings file. The window manager frames each window some time after it is
// shown; the placement must not drift by the frame from one start to the
// next, and a title bar put off the screen comes back onto it. Skipped, with
// a message, only when Xvfb or openbox is not installed.
#include "frame_main.h"
#include "placement.h"
#include "sandbox.h"
#include "x_session.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int skip_status = 77;

} // namespace

kestrane::test::x_session* desktop = nullptr;

class window_manager_test : public QObject {
    Q_OBJECT
    std::unique_ptr<kestrane::test::sandbox> box;

    // One start: a new main frame shown as at start-up, framed by openbox.
    std::unique_ptr<frame_main> start() {
        auto frame = std::make_unique<frame_main>();
        frame->show_at_startup();
        if (!QTest::qWaitForWindowExposed(frame.get())) return nullptr;
        // The frame's width is known once openbox has framed the window; the
        // caller checks that it was.
        const bool framed =
            QTest::qWaitFor([&] { return !frame->windowHandle()->frameMargins().isNull(); }, 5000);
        (void)framed;
        return frame;
    }

    static QRect outer(const placement& p) {
        return QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
    }

  private slots:
    void init() { box = std::make_unique<kestrane::test::sandbox>(); }
    void cleanup() { box.reset(); }

    void placement_is_the_same_after_three_starts_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("shown");
        QTest::newRow("on the screen") << QRect(120, 90, 640, 480) << QRect(120, 90, 640, 480);
        QTest::newRow("title bar above the screen")
            << QRect(200, -300, 500, 400) << QRect(200, 0, 500, 400);
    }
    void placement_is_the_same_after_three_starts() {
        QFETCH(QRect, stored);
        QFETCH(QRect, shown);
        placement_write("class frame_main",
                        {stored.left(), stored.top(), stored.left() + stored.width(),
                         stored.top() + stored.height(), 0});
        for (int run = 1; run <= 3; ++run) {
            auto frame = start();
            QVERIFY(frame != nullptr);
            QVERIFY2(!frame->windowHandle()->frameMargins().isNull(), "openbox framed nothing");
            QTRY_COMPARE_WITH_TIMEOUT(frame->frameGeometry(), shown, 5000);
            frame->close();
            frame.reset();
            QCOMPARE(outer(placement_read("class frame_main")), shown);
        }
    }

    // A window manager that frames a new window only seconds after the show,
    // as on a loaded machine: the stored rectangle is still the outer one
    // once the frame comes, not the client area grown by the frame.
    void placement_holds_when_the_frame_comes_late() {
        const QRect stored(150, 120, 520, 360);
        placement_write("class frame_main",
                        {stored.left(), stored.top(), stored.left() + stored.width(),
                         stored.top() + stored.height(), 0});
        desktop->pause_window_manager();
        auto frame = std::make_unique<frame_main>();
        frame->show_at_startup();
        // Longer than a window manager on an idle machine takes.
        QTest::qWait(3000);
        desktop->resume_window_manager();
        QVERIFY2(
            QTest::qWaitFor([&] { return !frame->windowHandle()->frameMargins().isNull(); }, 30000),
            "openbox did not frame the shown window within 30 s");
        QTRY_COMPARE_WITH_TIMEOUT(frame->frameGeometry(), stored, 10000);
        frame->close();
        QCOMPARE(outer(placement_read("class frame_main")), stored);
    }
};

int main(int argc, char** argv) {
    if (!kestrane::test::x_session::available()) return skip_status;
    const QString folder = QDir::tempPath() + "/window_manager_test." + QString::number(getpid());
    QDir().mkpath(folder);
    int status = 1;
    {
        kestrane::test::x_session session;
        if (const QString failed = session.start(folder); !failed.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failed));
        } else {
            qputenv("DISPLAY", session.display().toLatin1());
            qputenv("QT_QPA_PLATFORM", "xcb");
            // The X11 platform would talk to the desktop's D-Bus (themes,
            // accessibility), which a test session has no business with.
            qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
            qputenv("QT_NO_XDG_DESKTOP_PORTAL", "1");
            QApplication app(argc, argv);
            desktop = &session;
            window_manager_test test;
            status = QTest::qExec(&test, argc, argv);
        }
    }
    QDir(folder).removeRecursively();
    return status;
}

#include "window_manager_test.moc"
