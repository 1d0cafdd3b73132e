// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// The settings sheet and the About box as real widgets on the offscreen
// platform: the checks of both pages as a table, the text rules, the labels
// that follow the filing method, the enabling of each mode, OK validating a
// page never shown, Cancel keeping what was stored, and the About box's
// caption, scaling and closing.
#include "dlg_about.h"
#include "dlg_zevload.h"
#include "kestrane.h"
#include "sandbox.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <algorithm>

#include <cstring>
#include <functional>
#include <memory>

namespace {

// Cuts the value to size - 1 bytes. strncpy fills the rest with zeros when the value is shorter,
// so nothing of a longer earlier value remains, but writes no terminator when it cuts, hence the
// explicit last byte. With size 4, "abcde" is stored as "abc". The size must be at least 1, or
// size - 1 wraps round.
void set(char* field, std::size_t size, const char* value) {
    std::strncpy(field, value, size - 1);
    field[size - 1] = '\0';
}
// The field has to be a real array: for a pointer, sizeof would give the size of the pointer and
// cut the text to a few bytes.
#define SET(field, value) set(field, sizeof field, value)

// Records that make a complete upload over TCP/IP once a password is typed.
void complete_records() {
    INI.Comm_Method = KESTRANE_METHOD_TCPIP;
    SET(INI.FilerID, "F-1029");
    SET(INI.FilerFAX, "");
    SET(INI.FilerEmail, "filer@example.org");
    SET(INI.SuperID, "");
    SET(INI.FileReq, "receipt.txt");
    // Upload and download values differ, here MV01 against MV02, so a page filled from the wrong
    // set shows up in the comparisons.
    SET(INI.Entity, "MV01");
    SET(INI.Entity_dnld, "MV02");
    SET(INI.TCPHost, "up.example.org");
    SET(INI.TCPHost_dnld, "down.example.org");
    SET(COMstate.COMdial, "ATDT555");
    SET(COMstate.COMdial_dnld, "ATDT666");
    SET(PGPKM.PGPuser, "Filer <filer@example.org>");
    COMstate.COMport = 1;
    COMstate.COMbaud = 9600;
}

// One row of the OK test. ok_checks() calls records, builds and shows the sheet, calls typing,
// presses OK and then compares the outcome with the remaining fields.
struct sheet_case {
    const char* name;
    int32_t mode;
    // Must hold a callable even when there is nothing to change: an empty std::function throws
    // when called, so such rows pass a lambda with an empty body.
    std::function<void()> records;            // before the sheet is built
    std::function<void(dlg_ZEVload&)> typing; // on the first page, before OK
    bool accepted;
    // Page index, 0 or 1. A failed OK turns to the page holding the wrong field, so a fault on
    // page 1 is expected to end there although the sheet opened on page 0.
    int page;        // page active after OK
    int focus_id;    // control focused after a failed OK, 0 when accepted
    int messages;    // one naming the field for a failed OK, none otherwise
    // Left empty, the wording is not compared; the number of messages still is.
    QString message; // that message, when the case names it
};

// Ids are unique within one page only: 1000 is the password on page 0 and the host name or dial
// string on page 1. The id must belong to an edit, as callers use the result unchecked.
QLineEdit* edit(dlg_ZEVload& s, int page, int id) {
    return s.page(page)->edit(id);
}
// Call it after prepare(): a password already in the records does not survive that step.
void type_password(dlg_ZEVload& s) {
    edit(s, 0, 1000)->setText("pw");
}

// The lambdas are stored here but run inside ok_checks(), after init() has filled the records, so
// each row states only how it departs from a complete set.
const sheet_case sheet_cases[] = {
    {"complete upload over TCP/IP", mode_upload, [] {}, type_password, true, 0, 0, 0, {}},
    {"empty password over TCP/IP", mode_upload, [] {}, [](dlg_ZEVload&) {}, false, 0, 1000, 1,
     "Password is required."},
    {"diskette needs nothing",
     mode_upload,
     [] {
         // With this method none of the emptied fields is missed, nor is the password, which the
         // row leaves untyped.
         INI.Comm_Method = KESTRANE_METHOD_DRIVE_B;
         SET(INI.FilerID, "");
         SET(INI.FilerEmail, "");
         SET(INI.Entity, "");
         SET(INI.TCPHost, "");
         SET(PGPKM.PGPuser, "");
     },
     [](dlg_ZEVload&) {},
     true,
     0,
     0,
     0,
     {}},
    {"dial-up without fax and e-mail", mode_upload,
     [] {
         // The fax number is already empty in the common records, so clearing the e-mail address
         // leaves no way to answer. Either one alone would do; the failure is reported on 1007.
         INI.Comm_Method = KESTRANE_METHOD_DIALUP;
         SET(INI.FilerEmail, "");
     },
     type_password, false, 0, 1007, 1, "Fax or e-mail is required: the agency answers there."},
    {"download with a stored diskette method selects no method", mode_download,
     [] { INI.Comm_Method = KESTRANE_METHOD_DRIVE_A; }, [](dlg_ZEVload&) {}, false, 0, 1002, 1,
     "Please choose a Filing Method."},
    {"download with no remote file", mode_download, [] { SET(INI.FileReq, ""); },
     [](dlg_ZEVload&) {}, false, 0, 1001, 1, "Remote file to get is required."},
    {"download with the remote file typed",
     mode_download,
     [] { SET(INI.FileReq, ""); },
     [](dlg_ZEVload& s) { edit(s, 0, 1001)->setText("  notice.txt "); },
     true,
     0,
     0,
     0,
     {}},
    {"download with blanks for the remote file",
     mode_download,
     [] {},
     [](dlg_ZEVload& s) { edit(s, 0, 1001)->setText("   "); },
     false,
     0,
     1001,
     1,
     {}},
    {"download needs no password", mode_download, [] {}, [](dlg_ZEVload&) {}, true, 0, 0, 0, {}},
    {"download with a password and no id",
     mode_download,
     [] {},
     [](dlg_ZEVload& s) {
         // Typing a password is what makes the id required here. The next row has no id either,
         // but no password, and is accepted.
         type_password(s);
         edit(s, 0, 1006)->setText("");
     },
     false,
     0,
     1006,
     1,
     {}},
    {"public download without an id",
     mode_download,
     [] { SET(INI.FilerID, ""); },
     [](dlg_ZEVload&) {},
     true,
     0,
     0,
     0,
     {}},
    {"double quote refused", mode_upload, [] {},
     [](dlg_ZEVload& s) {
         // With the password in place, the quote in the id is the only thing left to refuse.
         type_password(s);
         edit(s, 0, 1006)->setText("F\"1029");
     },
     false, 0, 1006, 1, "ID may not contain a double quote."},
    {"unseen page checked: empty user id", mode_upload, [] { SET(PGPKM.PGPuser, ""); },
     type_password, false, 1, 1003, 1,
     "User ID is required. It is kept in the settings file and cannot be changed here."},
    {"COM port 0 refused over TCP/IP too",
     mode_upload,
     [] { COMstate.COMport = 0; },
     type_password,
     false,
     1,
     1004,
     1,
     {}},
    {"negative baud rate refused",
     mode_upload,
     [] { COMstate.COMbaud = -5; },
     type_password,
     false,
     1,
     1005,
     1,
     {}},
    {"letters in the COM port", mode_upload, [] {},
     [](dlg_ZEVload& s) {
         type_password(s);
         // The switch comes first because page 1 takes its texts from the records when it becomes
         // active. TCP/IP is the method, so 1004 is disabled; setText() still changes it, and OK
         // still checks it.
         s.set_active_page(1);
         edit(s, 1, 1004)->setText("COM1");
     },
     false, 1, 1004, 1, "COM port: Please enter an integer."},
    {"text longer than the field", mode_upload, [] {},
     [](dlg_ZEVload& s) {
         type_password(s);
         // Set as a program would: typing stops at the limit.
         edit(s, 0, 1006)->setMaxLength(32767);
         // One character over the limit of 1023 named in the message. setText() cuts to maxLength,
         // so without the raised limit the overlong text would never reach the check.
         edit(s, 0, 1006)->setText(QString(1024, 'x'));
     },
     false, 0, 1006, 1, "ID: Please enter no more than 1023 characters."},
    {"character outside Latin-1 refused",
     mode_upload,
     [] {},
     [](dlg_ZEVload& s) {
         type_password(s);
         // U+0101 lies above U+00FF, the last Latin-1 character, so it has no single byte to be
         // stored as.
         edit(s, 0, 1008)->setText(QString::fromUtf8("filer@ex\u0101mple.org"));
     },
     false,
     0,
     1008,
     1,
     {}},
};

} // namespace

// Qt Test runs the private slots as tests, calling init() and cleanup() round every data row. A
// slot ending in _data supplies the rows for the slot of the same name without that ending.
class sheet_test : public QObject {
    Q_OBJECT
    std::unique_ptr<kestrane::test::sandbox> box;
    // Texts handed to sheet_message since the last init(), in the order they came.
    QStringList messages;

  private slots:
    // The records are globals that the sheets write to, so they are filled anew for each row;
    // otherwise an id stored by one row would be found by the next.
    void init() {
        box = std::make_unique<kestrane::test::sandbox>();
        complete_records();
        messages.clear();
        // The hook only collects the text, so OnOK() returns with nobody there to close a message,
        // and a test can count what was said.
        sheet_message = [this](QWidget*, const QString& text) { messages.append(text); };
    }
    // Called after a failed row as well, so the sandbox is gone before the next init() builds
    // another.
    void cleanup() { box.reset(); }

    void ok_checks_data() {
        QTest::addColumn<int>("index");
        // Rows carry an index rather than the case itself: a column type must be known to Qt's
        // meta-type system, which int is and sheet_case is not.
        for (int i = 0; i < int(std::size(sheet_cases)); ++i)
            QTest::newRow(sheet_cases[i].name) << i;
    }
    void ok_checks() {
        QFETCH(int, index);
        const sheet_case& c = sheet_cases[index];
        // The records must be changed before the sheet is built and prepared, since its fields are
        // filled from them.
        c.records();
        dlg_ZEVload sheet(c.mode);
        sheet.prepare();
        sheet.show();
        // Focus is compared further down, and a widget gets it only in a window that is up and
        // active.
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        c.typing(sheet);
        sheet.OnOK();
        QCOMPARE(sheet.result() == QDialog::Accepted, c.accepted);
        QCOMPARE(sheet.tabs()->currentIndex(), c.page);
        QCOMPARE(messages.size(), c.messages);
        if (!c.message.isEmpty()) QCOMPARE(messages.value(0), c.message);
        if (!c.accepted) {
            // A refused OK must leave the sheet open for correction.
            QVERIFY(sheet.isVisible());
            // A disabled control cannot take the focus; an edit's text is selected still.
            QWidget* failed = sheet.page(c.page)->control(c.focus_id);
            // Skips rows such as COM port 0 over TCP/IP, where the field at fault is disabled.
            if (failed->isEnabled()) QCOMPARE(QApplication::focusWidget(), failed);
            // The control at fault need not be an edit, as with the method choice 1002, so the
            // selection is compared only where edit() finds one.
            if (auto* e = sheet.page(c.page)->edit(c.focus_id))
                QCOMPARE(e->selectedText(), e->text());
        }
    }

    void showing_empties_password_and_amended_filing_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("super_id");
        QTest::newRow("upload") << int(mode_upload) << "";
        QTest::newRow("download") << int(mode_download) << "AMENDS-7";
    }
    // An upload starts with no amended filing, so AMENDS-7 is cleared; a download leaves that
    // record alone.
    void showing_empties_password_and_amended_filing() {
        QFETCH(int, mode);
        QFETCH(QString, super_id);
        SET(INI.FilerPassword, "old");
        SET(INI.SuperID, "AMENDS-7");
        dlg_ZEVload sheet(mode);
        // There is no show() here: the emptying must be complete when prepare() returns.
        sheet.prepare();
        // The whole field, not only its first byte: nothing of "old" is left.
        QVERIFY(std::all_of(std::begin(INI.FilerPassword), std::end(INI.FilerPassword),
                            [](char c) { return c == '\0'; }));
        QCOMPARE(QString(INI.SuperID), super_id);
        QCOMPARE(sheet.page(0)->edit(1000)->text(), QString());
        QCOMPARE(sheet.page(0)->edit(1000)->echoMode(), QLineEdit::Password);
    }

    void white_space_is_trimmed_and_folded() {
        dlg_ZEVload sheet(mode_upload);
        sheet.prepare();
        sheet.show();
        type_password(sheet);
        // Blanks at both ends go, and the tab between the words becomes one space, giving "two
        // words".
        sheet.page(0)->edit(1006)->setText("  two\twords  ");
        // In upload mode 1001 holds the amended filing and is stored in SuperID; in download mode
        // the same control holds the remote file.
        sheet.page(0)->edit(1001)->setText("\tA 7 \n");
        sheet.OnOK();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        QCOMPARE(QString(INI.FilerID), QString("two words"));
        QCOMPARE(QString(INI.SuperID), QString("A 7"));
    }

    void each_mode_shows_its_fields_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("field");
        QTest::newRow("upload") << int(mode_upload) << "Upload"
                                << "This filing a&mends"
                                << "";
        QTest::newRow("download") << int(mode_download) << "Download"
                                  << "&Remote file to get"
                                  << "receipt.txt";
    }
    // Label 1009 and edit 1001 serve both modes with different text. The upload's field is empty
    // because SuperID is, while the download shows FileReq.
    void each_mode_shows_its_fields() {
        QFETCH(int, mode);
        QFETCH(QString, tab);
        QFETCH(QString, label);
        QFETCH(QString, field);
        dlg_ZEVload sheet(mode);
        sheet.prepare();
        sheet.show();
        QCOMPARE(sheet.windowTitle(), QString("Settings"));
        QCOMPARE(sheet.tabs()->tabText(0), tab);
        QCOMPARE(sheet.tabs()->tabText(1), QString("Configure"));
        property_page* first = sheet.page(0);
        QCOMPARE(first->label(1009)->text(), label);
        QCOMPARE(first->edit(1001)->text(), field);
        const bool up = mode == mode_upload;
        // These four controls of page 0 matter to an upload only, so a download has them disabled.
        for (const int id : {1007, 1008, 1004, 1005}) QCOMPARE(first->control(id)->isEnabled(), up);
        // The amended filing, or the remote file to get.
        QVERIFY(first->control(1001)->isEnabled());
        // Both modes take the filer's password (masked) and id.
        for (const int id : {1000, 1006}) QVERIFY(first->control(id)->isEnabled());
        QCOMPARE(first->edit(1000)->echoMode(), QLineEdit::Password);
        QVERIFY(first->control(1002)->isEnabled());
        QVERIFY(first->control(1003)->isEnabled());
        if (up) type_password(sheet);
        QVERIFY(sheet.set_active_page(1));
        // These are page 1's own ids, unrelated to the same numbers on page 0. They stay disabled
        // in both modes; 1003 is the user ID, which cannot be changed here.
        for (const int id : {1003, 1001, 1002}) QVERIFY(!sheet.page(1)->control(id)->isEnabled());
        QCOMPARE(sheet.page(1)->edit(1001)->text(), QString());
    }

    void configure_page_follows_the_method_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("dial");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("agency");
        QTest::newRow("upload") << int(mode_upload) << "ATDT555"
                                << "up.example.org"
                                << "MV01";
        QTest::newRow("download") << int(mode_download) << "ATDT666"
                                  << "down.example.org"
                                  << "MV02";
    }
    // Edit 1000 on page 1 shows the dial string or the host name, depending on the method chosen
    // on page 0, and takes the upload or download value depending on the mode.
    void configure_page_follows_the_method() {
        QFETCH(int, mode);
        QFETCH(QString, dial);
        QFETCH(QString, host);
        QFETCH(QString, agency);
        dlg_ZEVload sheet(mode);
        sheet.prepare();
        sheet.show();
        type_password(sheet);
        dlgpg_upld_dnld& first = sheet.page_upld_dnld;
        property_page* config = sheet.page(1);

        // The button group is keyed by the filing method constants, so the constant finds the
        // button.
        first.methods->button(KESTRANE_METHOD_DIALUP)->setChecked(true);
        QVERIFY(sheet.set_active_page(1));
        QCOMPARE(config->label(1010)->text(), QString("Dialu&p string"));
        QCOMPARE(config->edit(1000)->text(), dial);
        QCOMPARE(config->edit(1009)->text(), agency);
        QVERIFY(config->control(1004)->isEnabled());
        QVERIFY(config->control(1005)->isEnabled());

        // Page 1 picks up the method on becoming active, so the second choice needs a trip back to
        // page 0 and a new switch.
        QVERIFY(sheet.set_active_page(0));
        first.methods->button(KESTRANE_METHOD_TCPIP)->setChecked(true);
        QVERIFY(sheet.set_active_page(1));
        QCOMPARE(config->label(1010)->text(), QString("TCP/I&P hostname"));
        QCOMPARE(config->edit(1000)->text(), host);
        QVERIFY(!config->control(1004)->isEnabled());
        // None of the three page changes may have raised a message.
        QCOMPARE(messages, QStringList());
    }

    // A required field still empty lets the filer look at the other page;
    // one that cannot be stored as typed keeps the page, saying why.
    void leaving_a_page_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("left");
        QTest::addColumn<QString>("message");
        QTest::newRow("password still empty") << "F-1029" << true << "";
        QTest::newRow("empty id") << "" << true << "";
        QTest::newRow("quote in the id") << "F\"1" << false << "ID may not contain a double quote.";
    }
    void leaving_a_page() {
        QFETCH(QString, id);
        QFETCH(bool, left);
        QFETCH(QString, message);
        dlg_ZEVload sheet(mode_upload);
        sheet.prepare();
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.page(0)->edit(1006)->setText(id);
        // set_active_page() returns false when the current page refuses to be left.
        QCOMPARE(sheet.set_active_page(1), left);
        QCOMPARE(messages, message.isEmpty() ? QStringList() : QStringList{message});
        if (left) {
            QCOMPARE(QString(INI.FilerID), id); // stored on the way, empty or not
            // OK then names the first missing field and turns back to it.
            sheet.OnOK();
            QCOMPARE(sheet.tabs()->currentIndex(), 0);
            // The row with the empty id expects this message too: the password is checked before
            // the id.
            QCOMPARE(messages.value(0), QString("Password is required."));
            QCOMPARE(QApplication::focusWidget(), sheet.page(0)->control(1000));
        } else {
            QCOMPARE(sheet.tabs()->currentIndex(), 0);
            // The refused switch puts the focus on the field to correct.
            QCOMPARE(QApplication::focusWidget(), sheet.page(0)->control(1006));
        }
    }

    // A download from a service not named yet is offered the upload's host
    // and agency; a download host of its own stays.
    void download_page_offers_the_upload_service_data() {
        QTest::addColumn<QString>("host_dnld");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none yet") << ""
                                  << "up.example.org";
        QTest::newRow("its own") << "down.example.org"
                                 << "down.example.org";
    }
    void download_page_offers_the_upload_service() {
        QFETCH(QString, host_dnld);
        QFETCH(QString, shown);
        // The temporary from toLatin1() lives until the call to set() has returned, so the pointer
        // stays valid for the copy.
        SET(INI.TCPHost_dnld, host_dnld.toLatin1().constData());
        // Emptied in both rows, so the agency is offered even where the download has a host of its
        // own: host and agency are filled in separately.
        SET(INI.Entity_dnld, "");
        dlg_ZEVload sheet(mode_download);
        sheet.prepare();
        sheet.show();
        QVERIFY(sheet.set_active_page(1));
        QCOMPARE(sheet.page(1)->edit(1000)->text(), shown);
        QCOMPARE(sheet.page(1)->edit(1009)->text(), QString("MV01"));
        sheet.OnOK();
        QCOMPARE(sheet.result(), int(QDialog::Accepted));
        // The offered values are stored by OK as if they had been typed.
        QCOMPARE(QString(INI.TCPHost_dnld), shown);
        QCOMPARE(QString(INI.Entity_dnld), QString("MV01"));
    }

    void cancel_keeps_what_a_page_stored() {
        dlg_ZEVload sheet(mode_upload);
        sheet.prepare();
        sheet.show();
        type_password(sheet);
        sheet.page(0)->edit(1006)->setText("NEW-ID");
        // Leaving page 0 stores its edits, so NEW-ID is in the records from here on.
        QVERIFY(sheet.set_active_page(1));
        sheet.page(1)->edit(1009)->setText("changed but not stored");
        // Drops the text still waiting in page 1 but does not undo what page 0 has stored, so
        // Entity stays MV01 and FilerID stays NEW-ID.
        sheet.reject();
        QCOMPARE(QString(INI.FilerID), QString("NEW-ID"));
        QCOMPARE(QString(INI.Entity), QString("MV01"));
    }

    // ---- About box ----

    void size_mode_scaling_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("scaled");
        // The window rectangle (-3, -22, 303, 137), right and bottom exclusive.
        QTest::newRow("three quarters") << 0 << QRect(QPoint(-2, -16), QSize(230, 119));
        // Each edge moves by a quarter of itself, rounded down as a right shift does: -3 gives -1
        // and -22 gives -6. Five quarters yields edges -4, -28, 378 and 171, hence 382 by 199;
        // three quarters yields -2, -16, 228 and 103, hence 230 by 119.
        QTest::newRow("five quarters") << 2 << QRect(QPoint(-4, -28), QSize(382, 199));
        QTest::newRow("as it is") << 1 << QRect(QPoint(-3, -22), QSize(306, 159));
    }
    void size_mode_scaling() {
        QFETCH(int, mode);
        QFETCH(QRect, scaled);
        // Built from a point and a size because QRect::right() is left + width - 1, one less than
        // the exclusive edge.
        QCOMPARE(scale_by_size_mode(QRect(QPoint(-3, -22), QSize(306, 159)), mode), scaled);
    }

    void about_box_caption_text_and_closing_data() {
        QTest::addColumn<QString>("by");
        QTest::newRow("click") << "click";
        QTest::newRow("escape") << "escape";
        QTest::newRow("close button") << "close";
    }
    void about_box_caption_text_and_closing() {
        QFETCH(QString, by);
        const QString date = QStringLiteral("Jul 20 2000");
        dlg_about about(57346, 0, date);
        // Taken before OnInitDialog(), which resizes the box; the expected width is worked out
        // from it.
        const QSize before = about.size();
        about.OnInitDialog();
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.windowTitle(), QString("MVload (Jul 20 2000)"));
        QCOMPARE(about.text()->text(),
                 client_string(57346) + "\n\nVersion " + program_version() + ", built Jul 20 2000");
        // The whole text fits, and the box is of one size only.
        QVERIFY(about.text()->height() >= about.text()->heightForWidth(about.text()->width()));
        QCOMPARE(about.minimumSize(), about.maximumSize());
        QVERIFY(!about.text()->text().isEmpty());
        // Three quarters of the template, unless the caption needs more.
        const int caption = QFontMetrics(caption_font()).horizontalAdvance(about.windowTitle());
        // A width of 306 becomes 306 - 76 = 230. A caption 90 wide needs 220, so 230 stands; one
        // 120 wide needs 250 and widens the box.
        QCOMPARE(about.width(), std::max(before.width() - (before.width() >> 2), caption + 130));
        const int below = about.close_button()->height() + 7;
        // The text keeps 7 pixels free on each side, and the button's height plus 7 more at the
        // bottom: a button 20 high leaves 34 below the text.
        QCOMPARE(about.text()->geometry(), about.rect().adjusted(7, 7, -7, -7 - below));
        QVERIFY(about.rect().contains(about.close_button()->geometry()));
        if (by == "click")
            QTest::mouseClick(&about, Qt::LeftButton, {}, about.text()->geometry().center());
        else if (by == "escape")
            QTest::keyClick(&about, Qt::Key_Escape);
        else
            QTest::mouseClick(about.close_button(), Qt::LeftButton);
        // Visibility proves the closing, since Rejected is also a dialog's result before anything
        // has closed it.
        QVERIFY(!about.isVisible());
        QCOMPARE(about.result(), int(QDialog::Rejected));
    }

    void build_date_is_month_day_year() {
        // The day has no leading zero and just one blank before it: "Jul 4 2000" matches, "Jul 04
        // 2000" and "Jul  4 2000" do not.
        QVERIFY(QRegularExpression("^[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}$")
                    .match(build_date())
                    .hasMatch());
    }
};

// Supplies main() with the application object that widgets need. The moc include after it is
// required because a class with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(sheet_test)
#include "sheet_test.moc"
