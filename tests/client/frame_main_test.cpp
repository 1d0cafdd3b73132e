// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The main frame's widget tree: menu, shortcuts, toolbar, status bar panes and
// help commands, on the offscreen platform.
#include "command_ids.h"
#include "frame_main.h"
#include "frame_view.h"
#include "help.h"
#include "sandbox.h"

#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <memory>

// Counts the paints a widget receives.
struct paint_counter : QObject {
    // The tests read this directly. It starts at zero for each instance, so it holds the paints
    // since the filter was installed.
    int count = 0;
    // Returning false passes the event on, so the watched widget still paints itself and counting
    // changes nothing.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// Qt Test runs init before and cleanup after each test function, and for each data row of a
// function that has them, so no test sees another's frame. A slot whose name ends in _data
// supplies the rows for the slot of the same name without that ending.
class frame_main_test : public QObject {
    Q_OBJECT
    std::unique_ptr<kestrane::test::sandbox> box;
    // Declared after box, so that even plain member destruction would take the frame down before
    // the sandbox.
    std::unique_ptr<frame_main> frame;
    // Filled by the open_url hook that init installs, in the order of the requests. Tests read it
    // to learn what would have been opened.
    QList<QUrl> opened;

    // Menus are found by position, 0 File, 1 View, 2 Window, 3 Help. The index must exist, since
    // at() does no graceful fallback.
    QMenu* menu(int index) { return frame->menuBar()->actions().at(index)->menu(); }

  private slots:
    // The sandbox has to exist before the frame is built. help_mode is a global that one test
    // changes, so it is put back to 0 here. The open_url hook goes in before any help command can
    // run, which keeps a real browser from starting. Waiting for exposure matters because later
    // checks ask about visible widgets and paints.
    void init() {
        box = std::make_unique<kestrane::test::sandbox>();
        help_mode = 0;
        frame = std::make_unique<frame_main>();
        opened.clear();
        frame->open_url = [this](const QUrl& url) { opened.append(url); };
        frame->show_at_startup();
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    }
    // Runs after a failed test too, so a QVERIFY that returns early leaves nothing behind. The
    // frame goes first, while its sandbox still stands.
    void cleanup() {
        frame.reset();
        box.reset();
    }

    void menu_bar_has_file_view_window_and_help() {
        QStringList titles;
        // The titles keep their & mnemonics and their order, so a changed access key or a moved
        // menu fails the comparison.
        for (QAction* a : frame->menuBar()->actions()) titles << a->text();
        QCOMPARE(titles, QStringList({"&File", "&View", "&Window", "&Help"}));
    }

    // Positions count separators: the recent file entry is at 6 because a separator takes 5. An id
    // of 0 stands for an entry without a command id, and an empty tool_tip means the tool tip is
    // not compared.
    void menu_entries_data() {
        QTest::addColumn<int>("menu");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("status_tip");
        QTest::addColumn<QString>("tool_tip");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("upload") << 0 << 0 << "&Upload..." << int(ID_FILE_OPEN)
                                << "Upload an electronic filing"
                                << "Upload" << true;
        QTest::newRow("download") << 0 << 1 << "&Download..." << int(ID_FILE_NEW)
                                  << "Download a remote file"
                                  << "Download" << true;
        // This is the state of a fresh frame with no transfer. The change to enabled is tested
        // with set_transfer_running.
        QTest::newRow("cancel, only while a transfer runs")
            << 0 << 2 << "&Cancel Transfer" << int(ID_TRANSFER_CANCEL)
            << "Stop the running transfer"
            << "Cancel Transfer" << false;
        QTest::newRow("filing history") << 0 << 3 << "Filing &History..." << 0
                                        << "Shows the transfers recorded in the filing journal"
                                        << "" << true;
        QTest::newRow("import trusted keys")
            << 0 << 4 << "&Import Trusted Keys..." << 0
            << "Installs the agency's trust file, which proves its filing service"
            << "" << true;
        // With no recent files the menu keeps one disabled placeholder in this place.
        QTest::newRow("recent") << 0 << 6 << "Recent File" << int(ID_FILE_MRU_FILE1)
                                << "Open this document"
                                << "" << false;
        QTest::newRow("exit") << 0 << 8 << "E&xit" << int(ID_APP_EXIT)
                              << "Quit the application; prompts to save documents"
                              << "Exit" << true;
        QTest::newRow("toolbar") << 1 << 0 << "&Toolbar" << int(ID_VIEW_TOOLBAR)
                                 << "Show or hide the toolbar"
                                 << "Toggle ToolBar" << true;
        QTest::newRow("status bar")
            << 1 << 1 << "&Status Bar" << int(ID_VIEW_STATUS_BAR) << "Show or hide the status bar"
            << "Toggle StatusBar" << true;
        QTest::newRow("cascade") << 2 << 0 << "&Cascade" << 0
                                 << "Arranges the filing windows so that they overlap"
                                 << "" << true;
        QTest::newRow("tile") << 2 << 1 << "&Tile" << 0
                              << "Arranges the filing windows side by side"
                              << "" << true;
        QTest::newRow("help") << 3 << 0 << "&Help Topics" << int(ID_HELP) << "Open Help file"
                              << "" << true;
        QTest::newRow("about") << 3 << 2 << "&About..." << int(ID_APP_ABOUT)
                               << "Display program information, version number and copyright"
                               << "About" << true;
    }
    void menu_entries() {
        QFETCH(int, menu);
        QFETCH(int, position);
        QFETCH(QString, text);
        QFETCH(int, id);
        QFETCH(QString, status_tip);
        QFETCH(QString, tool_tip);
        QFETCH(bool, enabled);
        // The fetched column named menu hides the method, hence this->. value() yields null for a
        // position past the end, so a missing entry fails the next check instead of asserting
        // inside the list.
        QAction* entry = this->menu(menu)->actions().value(position);
        QVERIFY(entry != nullptr);
        QCOMPARE(entry->text(), text);
        // An action without data gives an invalid QVariant, which converts to 0, matching the rows
        // whose id is 0.
        QCOMPARE(entry->data().toInt(), id);
        QCOMPARE(entry->statusTip(), status_tip);
        // QAction derives a tool tip from its text when none was set, so comparing with an empty
        // string would fail for those entries.
        if (!tool_tip.isEmpty()) QCOMPARE(entry->toolTip(), tool_tip);
        QCOMPARE(entry->isEnabled(), enabled);
    }

    void menus_are_separated_where_expected() {
        const auto file = menu(0)->actions();
        // Five commands, a separator, the recent file placeholder, a separator and Exit: 5 + 1 + 1
        // + 1 + 1 = 9. Adding recent files would change this count.
        QCOMPARE(file.size(), 9);
        // These two entries have no command id, so their object names identify them.
        QCOMPARE(file[3]->objectName(), QStringLiteral("filing_history"));
        QCOMPARE(file[4]->objectName(), QStringLiteral("import_trusted_keys"));
        QVERIFY(file[5]->isSeparator());
        QVERIFY(file[7]->isSeparator());
        QCOMPARE(menu(1)->actions().size(), 2);
        const auto help = menu(3)->actions();
        QCOMPARE(help.size(), 3);
        QVERIFY(help[1]->isSeparator());
    }

    void shortcuts_are_ctrl_u_ctrl_d_escape_and_f1() {
        QCOMPARE(frame->command(ID_FILE_OPEN)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_U));
        QCOMPARE(frame->command(ID_FILE_NEW)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_D));
        QCOMPARE(frame->command(ID_TRANSFER_CANCEL)->shortcut(), QKeySequence(Qt::Key_Escape));
        // The menu shows them in the desktop's words.
        QCOMPARE(frame->command(ID_FILE_OPEN)->shortcut().toString(QKeySequence::NativeText),
                 QString("Ctrl+U"));
        QCOMPARE(frame->command(ID_HELP)->shortcut(), QKeySequence(Qt::Key_F1));
    }

    void toolbar_is_upload_download_separator_and_a_disabled_print() {
        QToolBar* bar = frame->toolbar();
        QCOMPARE(bar->windowTitle(), QString("commands"));
        QVERIFY(bar->isMovable());
        QVERIFY(bar->isFloatable());
        QCOMPARE(bar->allowedAreas(), Qt::AllToolBarAreas);
        QCOMPARE(frame->toolBarArea(bar), Qt::TopToolBarArea);
        const auto actions = bar->actions();
        QCOMPARE(actions.size(), 4);
        // Compares pointers, not texts: the toolbar must hold the same action that command()
        // returns, so that disabling the command also disables its button.
        QCOMPARE(actions[0], frame->command(ID_FILE_OPEN));
        QCOMPARE(actions[1], frame->command(ID_FILE_NEW));
        QVERIFY(actions[2]->isSeparator());
        QCOMPARE(actions[3]->data().toInt(), int(ID_FILE_PRINT));
        QCOMPARE(actions[3]->toolTip(), QString("Print"));
        QCOMPARE(actions[3]->statusTip(), QString("Print the active document"));
        // Looks at the button itself, since what counts is what the user can press.
        auto* print = qobject_cast<QToolButton*>(bar->widgetForAction(actions[3]));
        QVERIFY(print != nullptr);
        QVERIFY(print->isVisible());
        QVERIFY(!print->isEnabled());
        // Opening a filing window does not enable it either.
        frame->new_filing();
        QVERIFY(!print->isEnabled());
    }

    // The key column holds the letter alone; the test adds Ctrl when it presses it.
    void menu_shortcut_and_button_all_ask_for_the_command_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("key");
        QTest::newRow("upload") << int(ID_FILE_OPEN) << int(Qt::Key_U);
        QTest::newRow("download") << int(ID_FILE_NEW) << int(Qt::Key_D);
    }
    void menu_shortcut_and_button_all_ask_for_the_command() {
        QFETCH(int, id);
        QFETCH(int, key);
        // The spy must exist before the first request, and it listens only to the signal that
        // belongs to this row's command.
        QSignalSpy asked(frame.get(), id == ID_FILE_OPEN ? &frame_main::upload_requested
                                                         : &frame_main::download_requested);
        frame->command(id)->trigger();
        frame->activateWindow();
        // Qt delivers shortcuts only to the active window, so the key press has to wait for
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        QTest::keyClick(frame.get(), Qt::Key(key), Qt::ControlModifier);
        auto* button =
            qobject_cast<QToolButton*>(frame->toolbar()->widgetForAction(frame->command(id)));
        QVERIFY(button != nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        // Trigger, shortcut and click each add one request, 1 + 1 + 1 = 3.
        QCOMPARE(asked.count(), 3);
    }

    void a_running_transfer_disables_upload_and_download_and_enables_cancel() {
        // Gives the File menu a real recent entry; with the disabled placeholder alone, the check
        // on entries starting with "&1 " would have nothing to test.
        frame->set_recent_files({"/f/a.pdp"});
        QSignalSpy cancel(frame.get(), &frame_main::cancel_requested);
        frame->set_transfer_running(true);
        QVERIFY(!frame->command(ID_FILE_OPEN)->isEnabled());
        QVERIFY(!frame->command(ID_FILE_NEW)->isEnabled());
        // Dropping a file is another way to start an upload, so it has to be shut off along with
        // the commands.
        QVERIFY(!frame->acceptDrops());
        const auto file = menu(0)->actions();
        QVERIFY(std::none_of(file.begin(), file.end(), [](QAction* a) {
            return a->text().startsWith("&1 ") && a->isEnabled();
        }));
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        QTest::keyClick(frame.get(), Qt::Key_Escape);
        QCOMPARE(cancel.count(), 1);
        frame->set_transfer_running(false);
        QVERIFY(frame->command(ID_FILE_OPEN)->isEnabled());
        QVERIFY(!frame->command(ID_TRANSFER_CANCEL)->isEnabled());
        // A disabled action ignores its shortcut, so the second Escape leaves the count at 1.
        QTest::keyClick(frame.get(), Qt::Key_Escape);
        QCOMPARE(cancel.count(), 1);
    }

    void status_bar_shows_ready_and_an_empty_progress_pane() {
        const auto labels = frame->statusBar()->findChildren<QLabel*>();
        bool ready = false;
        for (QLabel* l : labels) ready = ready || (l->text() == "Ready" && l->isVisible());
        QVERIFY(ready);
        QCOMPARE(frame->progress_pane()->text(), QString());
        QCOMPARE(frame->progress_pane()->width(), 0);
    }

    // constData() of a null QByteArray still points to an empty string, so a separate flag is
    // needed to pass a real null pointer.
    void progress_pane_takes_the_width_of_its_text_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("second_is_null");
        QTest::newRow("five digits then one") << QByteArray("12345") << QByteArray("7") << false;
        QTest::newRow("count then null") << QByteArray("40960") << QByteArray() << true;
        QTest::newRow("count then empty") << QByteArray("512") << QByteArray("") << false;
    }
    void progress_pane_takes_the_width_of_its_text() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, second_is_null);
        const QFontMetrics metrics(frame->statusBar()->font());
        QLabel* pane = frame->progress_pane();

        frame->set_status_text(first.constData(), ID_INDICATOR_PROGRESS);
        QCOMPARE(pane->text(), QString::fromLatin1(first));
        // The width must match the text exactly, measured in the status bar's font; any margin or
        // padding in the pane would break this.
        QCOMPARE(pane->width(), metrics.horizontalAdvance(QString::fromLatin1(first)));
        QVERIFY(pane->width() > 0);

        // The second text replaces the first, so "12345" followed by "7" must narrow the pane to
        // one digit. Null and "" both give an empty text and a width of 0.
        frame->set_status_text(second_is_null ? nullptr : second.constData(),
                               ID_INDICATOR_PROGRESS);
        QCOMPARE(pane->text(), QString::fromLatin1(second));
        QCOMPARE(pane->width(), metrics.horizontalAdvance(QString::fromLatin1(second)));
    }

    void the_progress_pane_is_painted_before_the_call_returns() {
        paint_counter paints;
        // The filter sees events of the status bar itself, not of its child labels. It is
        // installed after init has shown the window, so the first paints are not counted.
        frame->statusBar()->installEventFilter(&paints);
        frame->set_status_text("1024", ID_INDICATOR_PROGRESS);
        // No event loop ran: a transfer blocks it while it reports.
        QVERIFY(paints.count > 0);
    }

    void prompts_replace_ready_while_shown() {
        QLabel* ready = nullptr;
        for (QLabel* l : frame->statusBar()->findChildren<QLabel*>())
            if (l->text() == "Ready") ready = l;
        QVERIFY(ready != nullptr);
        // Sends the frame the same status tip event that hovering over the menu entry does.
        // QStatusBar hides its ordinary widgets while a temporary message is shown, which is why
        // Ready gives way.
        frame->command(ID_FILE_OPEN)->showStatusText(frame.get());
        QCOMPARE(frame->statusBar()->currentMessage(), QString("Upload an electronic filing"));
        QVERIFY(ready->isHidden());
        frame->statusBar()->clearMessage();
        QVERIFY(!ready->isHidden());
    }

    void view_toggles_hide_and_show_the_bars() {
        // Each trigger flips the state, so the second round must bring both bars back.
        frame->command(ID_VIEW_TOOLBAR)->trigger();
        QVERIFY(frame->toolbar()->isHidden());
        QVERIFY(!frame->command(ID_VIEW_TOOLBAR)->isChecked());
        frame->command(ID_VIEW_STATUS_BAR)->trigger();
        QVERIFY(frame->statusBar()->isHidden());
        frame->command(ID_VIEW_TOOLBAR)->trigger();
        frame->command(ID_VIEW_STATUS_BAR)->trigger();
        QVERIFY(frame->toolbar()->isVisible());
        QVERIFY(frame->statusBar()->isVisible());
    }

    // Mode -1 opens nothing, 0 opens the page without a fragment, and 1 opens it at "index" for
    // the finder and default commands. The fragment is not looked at in rows that open nothing.
    void help_commands_follow_help_mode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("off: help") << -1 << int(ID_HELP) << false << "";
        QTest::newRow("off: finder") << -1 << int(ID_HELP_FINDER) << false << "";
        QTest::newRow("contents: help") << 0 << int(ID_HELP) << true << "";
        QTest::newRow("contents: finder") << 0 << int(ID_HELP_FINDER) << true << "";
        QTest::newRow("contents: default") << 0 << int(ID_DEFAULT_HELP) << true << "";
        QTest::newRow("contents: context") << 0 << int(ID_CONTEXT_HELP) << true << "";
        QTest::newRow("finder: finder") << 1 << int(ID_HELP_FINDER) << true << "index";
        QTest::newRow("finder: default") << 1 << int(ID_DEFAULT_HELP) << true << "index";
    }
    void help_commands_follow_help_mode() {
        QFETCH(int, mode);
        QFETCH(int, id);
        QFETCH(bool, opens);
        QFETCH(QString, fragment);
        // Set after the frame was built, so the frame has to consult the mode when the command
        // runs, not at construction.
        help_mode = mode;
        frame->help_command(id);
        QCOMPARE(opened.size(), opens ? 1 : 0);
        // first() needs a non-empty list, so the rows that open nothing stop here.
        if (!opens) return;
        const QUrl url = opened.first();
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(),
                 QCoreApplication::applicationDirPath() + "/frame_main_test.html");
        QCOMPARE(url.fragment(), fragment);
    }

    void f1_opens_the_help_contents_from_a_filing_window() {
        frame->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frame.get()));
        frame_view* filing = frame->new_filing();
        QVERIFY(filing != nullptr);
        // The key goes to whichever widget has focus after the filing window opens, which shows
        // that F1 works from there and not just from the frame.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().fragment(), QString());
        frame->command(ID_HELP)->trigger();
        QCOMPARE(opened.size(), 2);
    }

    // Without a browser the help page opens in the program's own window,
    // once: a second request shows the same window.
    void help_without_a_browser_opens_in_a_window_of_its_own() {
        box->setenv("PATH", box->root().c_str()); // no xdg-open there
        // Replaces the recording hook from init with the real opener, so opened stays empty in
        // this test.
        frame->open_url = [this](const QUrl& url) { open_help_page(frame.get(), url); };
        frame->help_command(ID_HELP);
        QDialog* viewer = nullptr;
        // The assignment sits inside the condition because the macro evaluates it again and again
        // while events run, until the viewer is visible or five seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(
            (viewer = frame->findChild<QDialog*>("help_viewer")) && viewer->isVisible(), 5000);
        auto* text = viewer->findChild<QTextBrowser*>("help_text");
        QCOMPARE(text->source(), QUrl::fromLocalFile(help_page_path()));
        frame->help_command(ID_HELP);
        // findChildren counts hidden dialogs too, so a second viewer would be noticed even if it
        // were not showing.
        QCOMPARE(frame->findChildren<QDialog*>("help_viewer").size(), 1);
    }

    void caption_names_the_active_filing() {
        QCOMPARE(frame->windowTitle(), QString("MVload"));
        frame->new_filing();
        QCOMPARE(frame->windowTitle(), QString("MVload - Untitled"));
        frame->close_active_filing();
        // Closing may finish only once events are processed, so the window list and then the
        // caption are polled for up to two seconds each.
        QTRY_COMPARE_WITH_TIMEOUT(frame->workspace()->subWindowList().size(), 0, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(frame->windowTitle(), QString("MVload"), 2000);
    }

    void workspace_scrolls_when_filing_windows_reach_beyond_it() {
        // Checks the policies alone; with them, QMdiArea shows a scroll bar when a subwindow
        // extends past the viewport.
        QCOMPARE(frame->workspace()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(frame->workspace()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }
};

// Supplies main() with the application object and runs the slots. The moc file has to be included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(frame_main_test)
#include "frame_main_test.moc"
