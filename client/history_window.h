// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// history_window - File > Filing History: the transfers the library's
// journal recorded, newest first, in a sortable table; a row opens its
// transcript and signed receipt in a filing window, and Copy receipt puts the
// receipt on the clipboard.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class QPushButton;
class QTableWidget;
struct kestrane_session;
class frame_main;
class frame_view;

// Before an upload of `file` over a line: asks "This filing was accepted on
// <date> as <receipt>. Send it again?" (default No) when the journal shows it
// accepted at the service the settings name, and hands the notice about a
// lost answer to `note`. False when the user chose not to send it again.
bool confirm_upload_again(QWidget* owner, const QByteArray& file,
                          const std::function<void(const QByteArray&)>& note);

class history_window : public QDialog {
    Q_OBJECT
  public:
    // The columns of the table.
    enum column { date, file, agency, method, state, receipt, column_count };

    explicit history_window(frame_main* frame);
    ~history_window() override;

    // Reads the journal afresh into the table.
    void reload();
    QTableWidget* table() const { return table_; }
    QPushButton* copy_button() const { return copy_; }

    // The signed receipt of the table's row `row`, empty when it has none.
    QString receipt_of(int row) const;
    // Opens the row's transcript and receipt in a new filing window.
    frame_view* open_row(int row);
    // Puts the selected row's signed receipt on the clipboard.
    void copy_receipt();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void update_buttons();

    frame_main* frame_;
    // The history's own session: it reads the journal while a transfer of
    // the default session may be running on the worker.
    kestrane_session* journal_;
    QTableWidget* table_;
    QPushButton* copy_;
};
