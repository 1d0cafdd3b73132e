// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Filing windows on the offscreen platform: the document's open check, the
// transcript view's appending, drawing, scroll bars and keys, the child
// frame's caption and context menu, and the display font.
#include "doc.h"
#include "frame_main.h"
#include "frame_view.h"
#include "sandbox.h"
#include "select_font.h"
#include "viewscrl_base.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <string>

namespace {

// Drives filing windows inside a main frame that init builds afresh for each test and cleanup
// takes down. Tests that depend on cell counts get their view from sized_view, fill it through
// append, send it keys, mouse events or scroll bar actions, and compare the view's own positions
// with those of the Qt scroll bars. Plain scroll keys merely queue a request, so deliver_posted
// has to run before their effect can be checked.
void append(viewscrl_base* view, const std::string& line) {
    dynarray<sstring> one(1);
    one.at(0) = line.c_str();
    view->append_lines(one);
}

// Delivers the scroll requests the key handler posted.
void deliver_posted() {
    QCoreApplication::sendPostedEvents();
}

} // namespace

class filing_window_test : public QObject {
    Q_OBJECT
    std::unique_ptr<kestrane::test::sandbox> box;
    // Declared after box, so that the frame also goes first when the test object is destroyed,
    // while the sandbox folder still exists; cleanup keeps the same order.
    std::unique_ptr<frame_main> frame;
    // Collects what the frame would have shown as open errors; init empties it, so a test sees
    // just its own messages.
    QStringList errors;

    // A filing window whose view shows exactly `columns` x `rows` cells.
    viewscrl_base* sized_view(int columns, int rows) {
        // The difference between window and viewport is the space taken by the frame, caption and
        // scroll bars. Adding it to the wanted viewport size gives the window size: with cells of
        // 8 x 16, 40 x 10 asks for a viewport of 320 x 160. If the viewport ends up any other size
        // the result is null, which callers must check, because QVERIFY returns without a value
        // and cannot be used in here.
        frame_view* filing = frame->new_filing();
        viewscrl_base* view = filing->view();
        const QSize extra = filing->size() - view->viewport()->size();
        filing->resize(QSize(columns * view->cell_cx, rows * view->cell_cy) + extra);
        if (view->viewport()->size() != QSize(columns * view->cell_cx, rows * view->cell_cy))
            return nullptr;
        return view;
    }

  private slots:
    void init() {
        box = std::make_unique<kestrane::test::sandbox>();
        frame = std::make_unique<frame_main>();
        errors.clear();
        // Set before any test opens a file, so a failed open adds to the list and the test can
        // compare the exact text.
        frame->show_open_error = [this](const QString& text) { errors.append(text); };
        frame->resize(1000, 800);
        frame->show_at_startup();
        // Until the window is exposed, viewport sizes and painting are not dependable. A failure
        // here keeps the test itself from running.
        QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    }
    void cleanup() {
        frame.reset();
        box.reset();
    }

    void a_filing_of_zero_bytes_opens_under_its_file_name() {
        // The space in the name and the folder before it check that the title is the last path
        // part, whole and with its extension.
        const auto path = box->write("filings/q4 2026.pdp", "");
        frame_view* filing = frame->open_filing(QString::fromStdString(path.string()));
        QVERIFY(filing != nullptr);
        QVERIFY(errors.isEmpty());
        QCOMPARE(filing->document()->path_name(), QString::fromStdString(path.string()));
        QCOMPARE(filing->document()->title(), QString("q4 2026.pdp"));
        QCOMPARE(filing->windowTitle(), QString("q4 2026.pdp"));
        QCOMPARE(frame->active_frame(), filing);
        // A file without bytes gives no lines at all, not one empty line.
        QCOMPARE(filing->view()->lines.count, 0);
    }

    void a_filing_that_cannot_be_opened_leaves_no_window_data() {
        // In each message %1 stands for the full path, which the test fills in once the sandbox
        // root is known.
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "nowhere.pdp"
                                 << "%1 was not found.";
        QTest::newRow("missing folder") << "gone/q1.pdp"
                                        << "%1 was not found.";
        // plain.txt is an ordinary file, so the path fails at a part that is not a folder, yet the
        // message is the same as for a missing file.
        QTest::newRow("under a file") << "plain.txt/q1.pdp"
                                      << "%1 was not found.";
        // The folder exists because the test writes keep.pdp into it.
        QTest::newRow("a folder") << "filings"
                                  << "Access to %1 was denied.";
        // The name comes to 304 characters, above the 255 bytes that common Linux file systems
        // allow for one name.
        QTest::newRow("name too long") << QString(300, 'x') + ".pdp"
                                       << "%1 contains an invalid path.";
    }
    void a_filing_that_cannot_be_opened_leaves_no_window() {
        QFETCH(QString, relative);
        QFETCH(QString, message);
        box->write("filings/keep.pdp", "x");
        box->write("plain.txt", "x");
        const QString path = QString::fromStdString(box->root().string()) + "/" + relative;
        QCOMPARE(frame->open_filing(path), nullptr);
        // Comparing the whole list also catches a second message for the same failure.
        QCOMPARE(errors, QStringList(message.arg(path)));
        // Counts the workspace's windows as well, since a null result alone would not reveal one
        // left behind.
        QCOMPARE(frame->workspace()->subWindowList().size(), 0);
    }

    void a_new_document_is_untitled_and_its_caption_is_set_once() {
        frame_view* filing = frame->new_filing();
        QCOMPARE(filing->document()->title(), QString("Untitled"));
        QCOMPARE(filing->windowTitle(), QString("Untitled"));
        // A later path (a download's remote name) does not reach the caption.
        filing->document()->set_path_name("REPORT.TXT");
        // The document's title follows its new path while the window's caption stays, so the two
        // may differ from here on.
        QCOMPARE(filing->document()->title(), QString("REPORT.TXT"));
        QCOMPARE(filing->windowTitle(), QString("Untitled"));
    }

    void document_template_strings() {
        // A null and an empty QString compare equal, so the first three checks accept either.
        QCOMPARE(doc_template_string(0), QString());
        QCOMPARE(doc_template_string(1), QString());
        QCOMPARE(doc_template_string(2), QString());
        QCOMPARE(doc_template_string(3), QString("Electronic filings (*.pdp)"));
        QCOMPARE(doc_template_string(4), QString(".PDP"));
        QCOMPARE(doc_template_string(5), QString("DAVED.Document"));
        QCOMPARE(doc_template_string(6), QString("Kestrane-MV Electronic Filing"));
    }

    void a_new_view_is_empty_with_both_bars_shown_disabled() {
        viewscrl_base* view = frame->new_filing()->view();
        // repaint draws at once rather than through the event loop, so the state read below is
        // that of a view already painted.
        view->viewport()->repaint();
        for (QScrollBar* bar : {view->horizontalScrollBar(), view->verticalScrollBar()}) {
            QVERIFY(bar->isVisible());
            QVERIFY(!bar->isEnabled());
            QCOMPARE(bar->value(), 0);
        }
        QVERIFY(view->cell_cx > 0);
        QVERIFY(view->cell_cy > 0);
    }

    void the_longest_line_sets_the_width_and_never_shrinks() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        append(view, std::string(300, 'w'));
        QCOMPARE(view->max_len, 300);
        // The width is the 300 characters plus the margin cell on the left, 301 in all.
        QCOMPARE(view->extent(), (cells{301, 1}));
        QScrollBar* h = view->horizontalScrollBar();
        QVERIFY(h->isEnabled());
        // The furthest column is the one that puts the end of the text at the right edge: 301 - 40
        // = 261.
        QCOMPARE(h->maximum(), 301 - 40);
        QCOMPARE(h->pageStep(), 40);

        append(view, "short");
        append(view, "");
        // Shorter lines add rows but leave the width alone, so the horizontal range does not jump
        // about as lines arrive.
        QCOMPARE(view->max_len, 300);
        QCOMPARE(view->extent(), (cells{301, 3}));
        QCOMPARE(QString(view->lines.at(1).c_str()), QString("short"));
        QCOMPARE(QString(view->lines.at(2).c_str()), QString());
        // Three lines fit in ten rows, so there is nothing to scroll vertically.
        QVERIFY(!view->verticalScrollBar()->isEnabled());
    }

    void an_appended_line_is_painted_before_the_call_returns() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        // The filter counts paint events and returns false, which lets them go on to the viewport.
        struct counter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++paints;
                return false;
            }
        } counter;
        // Installed after the view has been sized, so paints caused by the resize are not counted.
        view->viewport()->installEventFilter(&counter);
        append(view, "Using TCP/IP");
        // No event loop runs between the append and this check, so a merely scheduled repaint
        // would leave the count at 0, and drawing twice would make it 2.
        QCOMPARE(counter.paints, 1);
    }

    void appending_brings_the_view_back_to_the_end() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        // Thirty lines in ten rows put the last full page at row 20; the 31st line below moves it
        // to 21.
        for (int i = 0; i < 30; ++i) append(view, "line " + std::to_string(i));
        QCOMPARE(view->vbar.pos, 20);
        // Scrolls away from the end first, so that the next append has something to undo.
        QTest::keyClick(view, Qt::Key_Home);
        deliver_posted();
        QCOMPARE(view->vbar.pos, 0);
        append(view, "line 30");
        QCOMPARE(view->vbar.pos, 21);
        QCOMPARE(view->verticalScrollBar()->value(), 21);
        QCOMPARE(view->verticalScrollBar()->maximum(), 21);
    }

    // Each row names a key and the position expected after it, starting from the same place.
    void keys_post_scroll_requests_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        // From column 5, row 10 of 50 lines (M = 40) in a 40 x 10 window (S = 9).
        QTest::newRow("home") << int(Qt::Key_Home) << 0 << 0;
        // Home goes back to the first column as well as the first row, while End moves the rows
        // alone.
        QTest::newRow("end keeps the column") << int(Qt::Key_End) << 5 << 40;
        QTest::newRow("left") << int(Qt::Key_Left) << 4 << 10;
        QTest::newRow("right") << int(Qt::Key_Right) << 6 << 10;
        QTest::newRow("up") << int(Qt::Key_Up) << 5 << 9;
        QTest::newRow("down") << int(Qt::Key_Down) << 5 << 11;
        // A page is one row less than the window shows: 10 - 9 = 1 going up, and 10 + 9 = 19 going
        // down.
        QTest::newRow("page up") << int(Qt::Key_PageUp) << 5 << 1;
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 5 << 19;
        // A key without a scroll meaning must leave both positions as they were.
        QTest::newRow("other key") << int(Qt::Key_A) << 5 << 10;
    }
    void keys_post_scroll_requests() {
        QFETCH(int, key);
        QFETCH(int, column);
        QFETCH(int, row);
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        // The long first line gives the horizontal bar room to move; without it column 5 could not
        // be reached. The loop starts at 1, so the total is 50 lines.
        append(view, std::string(300, 'k'));
        for (int i = 1; i < 50; ++i) append(view, "row " + std::to_string(i));
        // SB_THUMBTRACK takes the position itself as its second argument, not a distance.
        view->hbar.scroll(SB_THUMBTRACK, 5);
        view->vbar.scroll(SB_THUMBTRACK, 10);

        QTest::keyClick(view, Qt::Key(key));
        // Posted, not sent: nothing moves before the event loop runs.
        QCOMPARE(view->hbar.pos, 5);
        QCOMPARE(view->vbar.pos, 10);
        deliver_posted();
        QCOMPARE(view->hbar.pos, column);
        QCOMPARE(view->vbar.pos, row);
        // The view's positions are checked first, then the Qt bars after a repaint, so a bar that
        // lags behind the view is noticed.
        view->viewport()->repaint();
        QCOMPARE(view->horizontalScrollBar()->value(), column);
        QCOMPARE(view->verticalScrollBar()->value(), row);
    }

    void a_long_line_is_reached_with_right_and_home_returns() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        append(view, std::string(45, 'r'));
        // Ten presses for six reachable columns, so the last four check that the view stops at its
        // limit.
        for (int i = 0; i < 10; ++i) QTest::keyClick(view, Qt::Key_Right);
        deliver_posted();
        QCOMPARE(view->hbar.pos, 6); // 46 columns, 40 shown
        QTest::keyClick(view, Qt::Key_Home);
        deliver_posted();
        QCOMPARE(view->hbar.pos, 0);
    }

    void the_scroll_bars_follow_the_views_own_steps() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        for (int i = 0; i < 50; ++i) append(view, "row");
        QScrollBar* v = view->verticalScrollBar();
        // Appending left the view at row 40, so going to the minimum is a real move.
        v->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(view->vbar.pos, 0);
        // A page keeps one row of the old page in view.
        v->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(view->vbar.pos, 9);
        QCOMPARE(v->value(), 9);
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(view->vbar.pos, 10);
        // Row 33 is no whole number of pages or lines from row 10, so the view has to take the
        // bar's position as given.
        v->setSliderPosition(33); // a thumb drag
        QCOMPARE(view->vbar.pos, 33);
        v->triggerAction(QAbstractSlider::SliderToMaximum);
        // 50 lines less the 10 shown leave 40 as the last top row.
        QCOMPARE(view->vbar.pos, 40);
    }

    void the_wheel_scrolls_three_rows_a_notch() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        for (int i = 0; i < 50; ++i) append(view, "row");
        // Sends one wheel event straight to the viewport, handled before sendEvent returns. Qt
        // counts 120 to a notch, and a positive value scrolls towards the start.
        const auto turn = [&](int delta) {
            const QPoint at(20, 20);
            QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(view->viewport(), &wheel);
        };
        turn(120);
        // From the end at row 40, one notch up gives 40 - 3 = 37, two more give 31, and one down
        // gives 34.
        QCOMPARE(view->vbar.pos, 37);
        turn(2 * 120);
        QCOMPARE(view->vbar.pos, 31);
        turn(-120);
        QCOMPARE(view->vbar.pos, 34);
        // Never beyond the end.
        turn(-10 * 120);
        // Ten notches would lead from 34 to 64; the position is held at 40.
        QCOMPARE(view->vbar.pos, 40);
    }

    // Selecting with the mouse and the keyboard, and what is copied.
    void the_transcript_is_selected_and_copied() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        for (const char* line : {"Uploading /f/q4.pdp", "    Using TCP/IP",
                                 "    Server response : ACCEPTED 0042-7781", "Succeeded"})
            append(view, line);
        const int cx = view->cell_cx, cy = view->cell_cy;
        // A cell boundary: the margin cell, then column `col`, on row `row`.
        const auto point = [&](int col, int row) { return QPoint((col + 1) * cx, row * cy + 2); };
        // The press lands behind the four blanks of row 1, and the release at column 9 of row 2,
        // which is four blanks and "Serve". The lines in between are joined with a newline.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, point(4, 1));
        QTest::mouseMove(view->viewport(), point(9, 2));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, point(9, 2));
        QCOMPARE(view->selected_text(), QString("Using TCP/IP\n    Serve"));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("Using TCP/IP\n    Serve"));

        // Shift and the keys move the caret from there; plain keys only scroll.
        QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
        // The start of the selection stays where the mouse was pressed; the key moves just the
        // other end, here to the end of row 2.
        QCOMPARE(view->selected_text(),
                 QString("Using TCP/IP\n    Server response : ACCEPTED 0042-7781"));
        // The caret comes from column 40 of row 2, but row 3 has nine characters, so it ends up at
        // 9 and the step left makes it 8.
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(view, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(view->caret(), (viewscrl_base::text_pos{3, 8}));

        // A double click takes a whole line: the verdict with its receipt.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point(12, 2));
        // The whole line includes its indentation, unlike the context menu's Copy Line, which
        // drops it.
        QCOMPARE(view->selected_text(), QString("    Server response : ACCEPTED 0042-7781"));

        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        // Four parts also mean no newline after the last line, which would add an empty fifth.
        QCOMPARE(view->selected_text().split('\n').size(), 4);
        QVERIFY(view->selected_text().endsWith("Succeeded"));
        // A click without dragging leaves nothing selected, and copying then
        // keeps what the clipboard held.
        QApplication::clipboard()->setText("kept");
        // The click must also clear the selection that Ctrl+A made before it.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point(2, 0));
        QVERIFY(!view->has_selection());
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
    }

    // What a screen reader gets: the transcript as text, line by line.
    void the_transcript_reads_as_text() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        append(view, "Uploading /f/q4.pdp");
        append(view, "Succeeded");
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(view);
        QVERIFY(reader != nullptr);
        QCOMPARE(reader->text(QAccessible::Name), QString("Transcript"));
        QVERIFY(reader->state().readOnly);
        QAccessibleTextInterface* text = reader->textInterface();
        QVERIFY(text != nullptr);
        // The first line has 19 characters, the newline counts as one and the second line has 9:
        // 19 + 1 + 9 = 29. The second line therefore starts at offset 20.
        QCOMPARE(text->characterCount(), 29);
        QCOMPARE(text->text(0, text->characterCount()), QString("Uploading /f/q4.pdp\nSucceeded"));
        int start = 0, end = 0;
        // Offset 22 is inside the second line; the range reported is the whole line, from 20 up to
        // but not including 29.
        QCOMPARE(text->textAtOffset(22, QAccessible::LineBoundary, &start, &end),
                 QString("Succeeded"));
        QCOMPARE(start, 20);
        QCOMPARE(end, 29);
        // Offset 12 is a slash inside the path. The path comes back whole, so slashes and dots do
        // not end a word here.
        QCOMPARE(text->textAtOffset(12, QAccessible::WordBoundary, &start, &end),
                 QString("/f/q4.pdp"));
        // Offset 3 is in the first line, so the line after it is the second; the next check goes
        // the other way from offset 22.
        QCOMPARE(text->textAfterOffset(3, QAccessible::LineBoundary, &start, &end),
                 QString("Succeeded"));
        QCOMPARE(text->textBeforeOffset(22, QAccessible::LineBoundary, &start, &end),
                 QString("Uploading /f/q4.pdp"));
        // A selection set through the accessibility interface must become the view's own, and then
        // read back with the same offsets.
        text->setSelection(0, 20, 29);
        QCOMPARE(view->selected_text(), QString("Succeeded"));
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(start, 20);
        QCOMPARE(end, 29);
    }

    void lines_are_drawn_after_one_cell_of_margin_from_the_first_visible() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        for (int i = 0; i < 20; ++i) append(view, i == 10 ? std::string(60, 'M') : std::string());
        view->vbar.scroll(SB_THUMBTRACK, 10);
        view->viewport()->repaint();
        const QImage image = view->viewport()->grab().toImage();
        // The bottom right corner lies on an empty line, so its colour serves as the background
        // without assuming a theme.
        const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
        // Tells whether any pixel in the box differs from the background; x1 and y1 are not
        // included, so neighbouring boxes do not overlap.
        const auto ink_in = [&](int x0, int x1, int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (image.pixel(x, y) != background) return true;
            return false;
        };
        const int cx = view->cell_cx, cy = view->cell_cy;
        QVERIFY(!ink_in(0, cx, 0, cy));            // the margin cell
        QVERIFY(ink_in(cx, 5 * cx, 0, cy));        // line 10 on the top row
        QVERIFY(!ink_in(0, 40 * cx, cy, 10 * cy)); // the empty lines after it
        // Scrolled one column: the text starts at the window's edge.
        view->hbar.scroll(SB_LINERIGHT, 0);
        view->viewport()->repaint();
        const QImage moved = view->viewport()->grab().toImage();
        bool edge_ink = false;
        // Looks at the first cell of the top row alone, the same area that was blank as the margin
        // before the scroll.
        for (int y = 0; y < cy && !edge_ink; ++y)
            for (int x = 0; x < cx && !edge_ink; ++x) edge_ink = moved.pixel(x, y) != background;
        QVERIFY(edge_ink);
    }

    void a_tab_is_drawn_as_a_glyph_not_a_tab_stop() {
        viewscrl_base* view = sized_view(40, 10);
        QVERIFY(view != nullptr);
        append(view, "a\tb");
        view->viewport()->repaint();
        const QImage image = view->viewport()->grab().toImage();
        const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
        // Finds the rightmost column with ink on the first row, which is the right edge of the
        // "b".
        int last_ink = -1;
        for (int y = 0; y < view->cell_cy; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background) last_ink = std::max(last_ink, x);
        // "b" is the third character after the margin cell, not at a tab stop.
        QVERIFY(last_ink >= 3 * view->cell_cx);
        // With the margin as cell 0, "a", the tab and "b" take cells 1, 2 and 3, so the last ink
        // belongs before cell 4. Two pixels are allowed for a glyph that reaches over its cell.
        QVERIFY2(last_ink < 4 * view->cell_cx + 2, qPrintable(QString::number(last_ink)));
    }

    // The transcript's own entries, then the View menu's, also when maximised.
    void the_context_menu_copies_and_holds_the_view_menu_also_when_maximised() {
        for (const bool maximised : {false, true}) {
            frame_view* filing = frame->new_filing();
            if (maximised) filing->showMaximized();
            append(filing->view(), "    Server response : ACCEPTED 0042-7781");
            // The View menu is the second on the menu bar; the window must hand out that same menu
            // object, not a copy.
            QMenu* view_menu = frame->menuBar()->actions().at(1)->menu();
            QCOMPARE(filing->context_menu(), view_menu);
            // Half a cell down is in the first row, so the pointer is over the one line appended.
            const QPoint at(3 * filing->view()->cell_cx, filing->view()->cell_cy / 2);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                                    filing->view()->viewport()->mapToGlobal(at));
            // sendEvent has to come back with the menu still open: a menu that ran its own loop
            // would hold the test here.
            QCoreApplication::sendEvent(filing->view()->viewport(), &event);
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QMenu*>(QApplication::activePopupWidget()), 2000);
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QStringList entries;
            for (QAction* a : popup->actions()) entries << a->text();
            // The empty text is the separator between the transcript's entries and those of the
            // View menu.
            QStringList expected{"&Copy", "Copy &Line", "Select &All", ""};
            for (QAction* a : view_menu->actions()) expected << a->text();
            QCOMPARE(entries, expected);
            QVERIFY(!popup->actions().at(0)->isEnabled()); // nothing selected
            // Copy Line takes the line under the pointer, without its indentation.
            popup->actions().at(1)->trigger();
            QCOMPARE(QApplication::clipboard()->text(),
                     QString("Server response : ACCEPTED 0042-7781"));
            popup->close();
            // The window may go a little later than the call, so the test waits for the count to
            // reach 0 before the next round opens its own.
            frame->close_active_filing();
            QTRY_COMPARE_WITH_TIMEOUT(frame->workspace()->subWindowList().size(), 0, 2000);
        }
    }

    void the_display_font_is_fixed_pitch_and_comes_back_off_the_painter() {
        QImage surface(64, 64, QImage::Format_RGB32);
        QPainter painter(&surface);
        // A font unlike the display font in family and size, so that a missed restore shows in the
        // last check.
        const QFont before(QStringLiteral("Serif"), 20);
        painter.setFont(before);
        {
            // The font is on the painter for as long as this object lives; the inner block ends
            // that life before the last comparison.
            select_font font(painter, 8);
            const int dpi = surface.logicalDpiY();
            // font_height gives a negative number for a height in pixels, so a result of -11 means
            // a pixel size of 11.
            QCOMPARE(painter.font().pixelSize(), -font_height(8, dpi));
            QVERIFY(QFontInfo(painter.font()).fixedPitch());
            const QFontMetrics metrics = painter.fontMetrics();
            // A row is as high as ascent, descent and leading together, and a column as wide as
            // the average character.
            QCOMPARE(font.char_cell(),
                     (cells{metrics.averageCharWidth(),
                            metrics.ascent() + metrics.descent() + metrics.leading()}));
        }
        QCOMPARE(painter.font(), before);
    }

    void the_view_measures_its_cell_from_the_display_font() {
        viewscrl_base* view = frame->new_filing()->view();
        // Builds the metrics independently, at the viewport's own resolution, since a different
        // one would give another pixel size and so another cell.
        const QFontMetrics metrics(display_font(8, view->viewport()->logicalDpiY()));
        QCOMPARE(view->cell_size(), char_cell(metrics));
        QCOMPARE(view->cell_cx, metrics.averageCharWidth());
    }
};

// Supplies main with a QApplication and runs the private slots as tests, with init and cleanup
// around each. The class is declared in a source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(filing_window_test)
#include "filing_window_test.moc"
