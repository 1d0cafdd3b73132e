// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// dlg_ZEVload - the settings sheet shown before every transfer: the page of
// filer information and filing method, and the page of connection settings.
// Both pages read and write the library's records INI, COMstate and PGPKM in
// place; the sheet keeps no copies, so whatever a page stores is what the next
// transfer uses and what the library writes to the settings file at exit.
//
// Exchanging works like the classic dialog data exchange: loading puts the
// fields into the controls, saving reads them back with checks. A page being
// left is saved leniently, so that the pages switch freely while required
// fields are still empty. OK saves
// strictly: the first failing check stops the exchange, the sheet turns to its
// page, the focus moves to the control (its text selected when it is an edit)
// and a message names the field and what it needs; the fields before it stay
// stored. A field that cannot be stored as typed (a quote, too long, not a
// number) keeps even a page being left, with its message.
#pragma once

#include "sstring.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <map>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QTabWidget;

// Transfer modes of the sheet and its pages.
inline constexpr int32_t mode_upload = 1;
inline constexpr int32_t mode_download = 2;

// How the sheet reaches the user outside its controls; tests replace it:
// shows the message of a failed check, owned by the sheet.
extern std::function<void(QWidget*, const QString&)> sheet_message;

// One exchange between a page's controls and the records.
class data_exchange {
  public:
    data_exchange(QWidget* page, bool save, bool strict = true)
        : page_(page), save_(save), strict_(strict) {}
    bool saving() const { return save_; }
    // A strict exchange stops at the first failed check. A lenient one (a
    // page being left) lets a missing field pass, empty, and stops only at a
    // field that cannot be stored as typed.
    bool strict() const { return strict_; }
    // Names the control that a failure moves the focus to; an edit also gets
    // its text selected.
    void prepare_ctrl(int id) { failing_ = id, failing_is_edit_ = false; }
    void prepare_edit_ctrl(int id) { failing_ = id, failing_is_edit_ = true; }
    // A failed check with the message for the user: ends the exchange (the
    // page stays and the prepared control gets the focus), unless the field is
    // only `missing` and the exchange lenient.
    void fail(const QString& message, bool missing = false);

    QWidget* page() const { return page_; }
    int failing() const { return failing_; }
    bool failing_is_edit() const { return failing_is_edit_; }
    const QString& message() const { return message_; }

  private:
    QWidget* page_;
    bool save_;
    bool strict_;
    int failing_ = 0;
    bool failing_is_edit_ = false;
    QString message_;
};

// A page of the sheet: its controls by id, created lazily once, and its exchange.
class property_page : public QWidget {
    Q_OBJECT
  public:
    explicit property_page(int32_t page_mode, QWidget* parent = nullptr);

    // The control of `id`, or null.
    QWidget* control(int id) const;
    QLineEdit* edit(int id) const;
    QLabel* label(int id) const;

    // Runs one exchange; false when a check failed (the failing control then
    // has the focus and its text selected, and failure() says why).
    bool UpdateData(bool save, bool strict = true);

    // Gives the control of the last failed check the focus again.
    void focus_failed();
    // The message of the last failed check.
    const QString& failure() const { return failure_; }

    // The name a message gives control `id`: its label without the
    // mnemonic marker ("Password", "TCP/IP hostname").
    QString field_name(int id) const;

    // Called the first time the page becomes active: loads the fields.
    virtual void OnInitDialog() { UpdateData(false); }
    virtual void DoDataExchange(data_exchange& dx) = 0;

    // The page's caption on its tab.
    virtual QString caption() const = 0;

    // Whether the page was ever made active (its window exists).
    bool created = false;
    const int32_t mode;

  protected:
    // Places a control at dialog-unit coordinates of the 8-point dialog font.
    void place(QWidget* w, int x, int y, int cx, int cy);
    QLineEdit* add_edit(int id, int x, int y);
    QLabel* add_label(int id, const char* text, int x, int y, QWidget* buddy);

    std::map<int, QWidget*> controls_;

  private:
    int failed_id_ = 0;
    bool failed_is_edit_ = false;
    QString failure_;
};

class dlgpg_upld_dnld : public property_page {
    Q_OBJECT
  public:
    explicit dlgpg_upld_dnld(int32_t page_mode, QWidget* parent = nullptr);
    void OnInitDialog() override;
    void DoDataExchange(data_exchange& dx) override;
    QString caption() const override;

    // The four filing methods, ids 0 to 3.
    QButtonGroup* methods = nullptr;
};

class dlgpg_config : public property_page {
    Q_OBJECT
  public:
    explicit dlgpg_config(int32_t page_mode, QWidget* parent = nullptr);
    void DoDataExchange(data_exchange& dx) override;
    QString caption() const override { return QStringLiteral("Configure"); }
};

// The modal sheet "Settings" with OK, Cancel and Help.
class dlg_ZEVload : public QDialog {
    Q_OBJECT
  public:
    explicit dlg_ZEVload(int32_t sheet_mode, QWidget* parent = nullptr);

    // Empties the password (and in upload mode the amended-filing number),
    // shows the sheet modally and returns QDialog::Accepted (1) only after OK.
    int DoModal();

    // Everything DoModal does before the sheet is shown: the emptied fields
    // and the first page loaded.
    void prepare();

    // OK: saves and checks every page, the active one first, each never
    // shown made active first; closes the sheet only when all pass. On a
    // failure the sheet turns to the page, focuses the field and shows the
    // message naming it.
    void OnOK();

    // Makes page `index` active as a click on its tab does: the page being
    // left is saved leniently first.
    bool set_active_page(int index);

    // The first page's first empty field the transfer needs (the password
    // when it must be typed), else its first enabled field.
    QWidget* first_field() const;

    property_page* page(int index) const;
    property_page* active_page() const;
    QTabWidget* tabs() const { return tabs_; }

    const int32_t mode;
    dlgpg_upld_dnld page_upld_dnld;
    dlgpg_config page_config;

  signals:
    void help_requested();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void on_tab_changed(int index);
    // Turns to page `index` without saving the page being left.
    void turn_to(int index);
    // A failed check on page `index`: the sheet turns to it, focuses the
    // field and shows the message.
    void refuse(int index);
    QTabWidget* tabs_ = nullptr;
    int current_ = 0;
    bool switching_ = false;
};

// The shared exchange routines of both pages.

// Fails the exchange on control `id` with `message` (see data_exchange::fail).
void field_fail(data_exchange& dx, int id, bool is_edit, const QString& message,
                bool missing = false);
// The same, with the message that the field is required.
void field_fail(data_exchange& dx, int id, bool is_edit);

// Exchanges `string` with edit `id`. When saving, a text longer than
// max_chars (when max_chars >= 0), a double quote or a character outside
// Latin-1 fails (and leaves `string` as it was); otherwise the text is stored
// trimmed, each inner white-space character a blank.
void text_exchange(data_exchange& dx, int id, sstring& string, int max_chars);

// Exchanges the fixed field `buffer` of `size` bytes with edit `id`; when
// `required`, an empty text fails on saving.
void text_field(data_exchange& dx, int id, char* buffer, int size, bool required);
