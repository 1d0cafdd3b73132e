// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Placement of the main frame and the filing windows across runs: each "run"
// is a fresh frame_main over the same settings file.
#include "command_ids.h"
#include "frame_main.h"
#include "frame_view.h"
#include "kestrane.h"
#include "placement.h"
#include "profile_file.h"
#include "sandbox.h"
#include "window_placement.h"

#include <QMdiArea>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <memory>

// Runs frame_main repeatedly against one settings file and checks what the second run takes over
// from the first. A test seeds the file or changes a window, calls end() so that closing writes
// the state, then reads the file or calls start() again and compares. The runs share only the
// sandbox, which init() makes anew for each test function and data row. Stored rectangles hold
// left, top, right and bottom of the outer frame, with right and bottom one past the last pixel.
class window_placement_test : public QObject {
    Q_OBJECT
    std::unique_ptr<kestrane::test::sandbox> box;

    std::string settings() const { return (box->config() / INI.ini_file).string(); }
    // Loads from disk on each call, so a profile fetched before end() does not show what closing
    // wrote.
    profile_file file() const { return profile_file::load(settings()); }

    // Starts a run: a new main frame shown as at start-up.
    std::unique_ptr<frame_main> start() {
        auto frame = std::make_unique<frame_main>();
        frame->show_at_startup();
        // Null stands for a window that never appeared. The caller has to test it with QVERIFY,
        // which can only leave the function it is written in.
        if (!QTest::qWaitForWindowExposed(frame.get())) return nullptr;
        return frame;
    }

    // Ends a run the way the user does.
    static void end(std::unique_ptr<frame_main>& frame) {
        // Closing comes first because it is what saves the state. The reset leaves the caller's
        // pointer null, so a later start() never has two main frames alive at once.
        frame->close();
        frame.reset();
    }

  private slots:
    void init() { box = std::make_unique<kestrane::test::sandbox>(); }
    void cleanup() { box.reset(); }

    void a_first_run_shows_the_default_and_writes_nothing_until_closed() {
        auto frame = start();
        QVERIFY(frame != nullptr);
        QVERIFY(frame->isVisible());
        QVERIFY(!frame->isMaximized());
        QVERIFY(!std::filesystem::exists(settings()));
        end(frame);
        QVERIFY(std::filesystem::exists(settings()));
    }

    void a_closed_main_window_is_back_where_it_was() {
        // An unrelated section is there beforehand, to show below that saving the placement leaves
        // it in the file.
        box->write("config/" + std::string(INI.ini_file), "[Settings]\nFilerID=F-77\n");
        auto frame = start();
        QVERIFY(frame != nullptr);
        // Outer rectangle 100, 50, 700, 650: Qt sizes the client area, inside the frame.
        frame->move(100, 50);
        // move() places the outer frame but resize() sets the client area, so the decoration is
        // subtracted. With a frame adding 4 by 28 pixels, the client becomes 596 by 572 and the
        // outer size 600 by 600.
        frame->resize(QSize(600, 600) - (frame->frameGeometry().size() - frame->geometry().size()));
        QCOMPARE(frame->frameGeometry(), QRect(100, 50, 600, 600));
        end(frame);

        const profile_file saved = file();
        // Read key by key rather than through placement_read, which pins the section name, the key
        // order and the numbers as they stand on disk.
        const std::string section = "class frame_main-UI_MFC";
        QCOMPARE(saved.keys(section),
                 (std::vector<std::string>{"maximized", "left", "top", "right", "bottom"}));
        // The fallback of -1 equals none of the expected values, so a missing key fails the
        // comparison.
        QCOMPARE(saved.get_int(section, "maximized", -1), 0L);
        QCOMPARE(saved.get_int(section, "left", -1), 100L);
        QCOMPARE(saved.get_int(section, "top", -1), 50L);
        // 100 + 600 = 700, one more than QRect::right() would give.
        QCOMPARE(saved.get_int(section, "right", -1), 700L);
        QCOMPARE(saved.get_int(section, "bottom", -1), 650L);
        QCOMPARE(saved.get("Settings", "FilerID").value_or(""), std::string("F-77"));

        frame = start();
        QVERIFY(frame != nullptr);
        QCOMPARE(frame->frameGeometry(), QRect(100, 50, 600, 600));
        QVERIFY(!frame->isMaximized());
    }

    void a_maximised_main_window_comes_back_maximised() {
        auto frame = start();
        QVERIFY(frame != nullptr);
        frame->setGeometry(120, 90, 500, 400);
        const QRect normal = frame->frameGeometry();
        frame->showMaximized();
        // The state flag and the new size may arrive at different moments. Waiting for both makes
        // sure the window is closed while really maximised, with a rectangle that differs from the
        // normal one.
        QTRY_VERIFY_WITH_TIMEOUT(frame->isMaximized() && frame->frameGeometry() != normal, 2000);
        end(frame);
        // The rectangle it is restored to is kept, not the maximised one.
        const placement p = placement_read("class frame_main");
        QCOMPARE(p.maximized, 1);
        // The QRect constructor with two points takes the last pixel inside, hence the -1: left
        // 100 and right 700 give points 100 and 699, a width of 600.
        QCOMPARE(QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1)), normal);

        frame = start();
        QVERIFY(frame != nullptr);
        QVERIFY(frame->isMaximized());
        // Leaving the maximised state shows that the second run also received the normal
        // rectangle, not just the flag.
        frame->showNormal();
        QTRY_COMPARE_WITH_TIMEOUT(frame->frameGeometry(), normal, 2000);
    }

    void a_zero_rectangle_counts_as_absent_even_when_maximised() {
        // The order is left, top, right, bottom, maximized. The flag is 1 here, yet an all-zero
        // rectangle makes the whole record count as absent.
        placement_write("class frame_main", {0, 0, 0, 0, 1});
        auto frame = start();
        QVERIFY(frame != nullptr);
        QVERIFY(frame->isVisible());
        QVERIFY(!frame->isMaximized());
    }

    // The offscreen platform has one 800 x 800 screen.
    void a_window_off_the_screen_is_moved_wholly_onto_it_data() {
        QTest::addColumn<QRect>("stored"); // outer rectangle
        QTest::addColumn<QRect>("shown");
        QTest::newRow("on the screen") << QRect(100, 50, 600, 400) << QRect(100, 50, 600, 400);
        // The right edge is 500 + 500 = 1000, so left becomes 800 - 500 = 300. The bottom is 600 +
        // 400 = 1000, so top becomes 800 - 400 = 400.
        QTest::newRow("partly off, the title bar still reachable")
            << QRect(500, 600, 500, 400) << QRect(300, 400, 500, 400);
        QTest::newRow("far beyond the screen")
            << QRect(3000, 2000, 700, 500) << QRect(100, 300, 700, 500);
        // Only the axis that is off the screen changes: top goes from -200 to 0 and left stays 50.
        QTest::newRow("title bar above the screen")
            << QRect(50, -200, 400, 300) << QRect(50, 0, 400, 300);
        QTest::newRow("left of the screen, all but a sliver")
            << QRect(-490, 40, 500, 300) << QRect(0, 40, 500, 300);
        // Moving alone cannot make 1200 x 900 fit, so the size is cut to that of the screen too.
        QTest::newRow("larger than the screen, far off")
            << QRect(-5000, 30, 1200, 900) << QRect(0, 0, 800, 800);
    }
    void a_window_off_the_screen_is_moved_wholly_onto_it() {
        QFETCH(QRect, stored);
        QFETCH(QRect, shown);
        // Right and bottom are computed as a sum, because QRect::right() and bottom() are one
        // smaller than the stored form.
        placement_write("class frame_main",
                        {stored.left(), stored.top(), stored.left() + stored.width(),
                         stored.top() + stored.height(), 0});
        auto frame = start();
        QVERIFY(frame != nullptr);
        QCOMPARE(frame->frameGeometry(), shown);
    }

    void keep_title_on_screen_picks_the_nearest_of_two_screens() {
        const QList<QRect> screens{QRect(0, 0, 1000, 800), QRect(1000, 0, 1000, 800)};
        // The second screen ends at 2000, so the window goes to 2000 - 400 = 1600 there. The one
        // at -900 goes to the left edge of the first screen, its nearest.
        QCOMPARE(keep_title_on_screen(QRect(2500, 100, 400, 300), 24, screens),
                 QRect(1600, 100, 400, 300));
        QCOMPARE(keep_title_on_screen(QRect(-900, 100, 400, 300), 24, screens),
                 QRect(0, 100, 400, 300));
        // Straddling the two: on a screen.
        QCOMPARE(keep_title_on_screen(QRect(800, 100, 400, 300), 24, screens),
                 QRect(800, 100, 400, 300));
    }

    void a_minimised_main_window_keeps_the_earlier_placement_but_saves_its_bars() {
        // A known placement is stored first, so that an overwrite by the minimised window would be
        // noticed.
        placement_write("class frame_main", {10, 20, 510, 420, 0});
        auto frame = start();
        QVERIFY(frame != nullptr);
        frame->statusBar()->hide();
        frame->showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(frame->isMinimized(), 2000);
        end(frame);
        QCOMPARE(placement_read("class frame_main"), (placement{10, 20, 510, 420, 0}));
        // The bars have a section of their own, and 0 there shows that it was written although the
        // placement was left alone.
        QCOMPARE(file().get_int("class frame_main-Bars", "statusbar", -1), 0L);
    }

    void toolbar_and_status_bar_state_come_back() {
        auto frame = start();
        QVERIFY(frame != nullptr);
        // Adding a toolbar the window already has moves it to the new area.
        frame->addToolBar(Qt::LeftToolBarArea, frame->toolbar());
        frame->command(ID_VIEW_STATUS_BAR)->trigger();
        QVERIFY(frame->statusBar()->isHidden());
        end(frame);

        frame = start();
        QVERIFY(frame != nullptr);
        QCOMPARE(frame->toolBarArea(frame->toolbar()), Qt::LeftToolBarArea);
        QVERIFY(frame->statusBar()->isHidden());
        // The menu commands must follow the restored bars. If the check mark were stale, the next
        // trigger would work against what is on screen.
        QVERIFY(!frame->command(ID_VIEW_STATUS_BAR)->isChecked());
        QVERIFY(frame->command(ID_VIEW_TOOLBAR)->isChecked());

        // A third run covers the toolbar's visibility, which the first round left on.
        frame->command(ID_VIEW_TOOLBAR)->trigger();
        end(frame);
        frame = start();
        QVERIFY(frame != nullptr);
        QVERIFY(frame->toolbar()->isHidden());
        QVERIFY(!frame->command(ID_VIEW_TOOLBAR)->isChecked());
    }

    void a_maximised_filing_window_makes_the_next_one_maximised() {
        auto frame = start();
        QVERIFY(frame != nullptr);
        frame_view* first = frame->new_filing();
        QVERIFY(!first->isMaximized());
        first->showMaximized();
        frame->close_active_filing();
        // A closed sub-window may leave the list only when events are processed. The wait makes
        // sure that closing is complete before the placement is read, and the pointer to the
        // closed view is not used after it.
        QTRY_COMPARE_WITH_TIMEOUT(frame->workspace()->subWindowList().size(), 0, 2000);
        QCOMPARE(placement_read("class frame_view").maximized, 1);

        frame_view* second = frame->new_filing();
        QVERIFY(second->isMaximized());

        // A normal one closed last: the next opens normal, where the workspace puts it.
        second->showNormal();
        second->setGeometry(37, 41, 300, 200);
        frame->close_active_filing();
        QTRY_COMPARE_WITH_TIMEOUT(frame->workspace()->subWindowList().size(), 0, 2000);
        const placement p = placement_read("class frame_view");
        // 37 + 300 = 337 and 41 + 200 = 241.
        QCOMPARE(p, (placement{37, 41, 337, 241, 0}));
        frame_view* third = frame->new_filing();
        QVERIFY(!third->isMaximized());
        // Only the maximised state passes to the next filing window. The stored rectangle is not
        // applied.
        QVERIFY(third->geometry() != QRect(37, 41, 300, 200));
    }

    void filing_windows_open_at_program_end_are_saved_before_the_main_frame() {
        auto frame = start();
        QVERIFY(frame != nullptr);
        // The filing window is deliberately left open, so its placement can only be saved as part
        // of closing the main frame.
        frame->new_filing()->showMaximized();
        end(frame);
        QCOMPARE(placement_read("class frame_view").maximized, 1);
        QVERIFY(!placement_read("class frame_main").absent());
    }
};

// The moc output is included below because the Q_OBJECT class is declared in this source file, not
// in a header.
QTEST_MAIN(window_placement_test)
#include "window_placement_test.moc"
