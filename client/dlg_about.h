// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// dlg_about - the About box: the program's title with its build date in the
// caption, a one-line description with the version and the build date and a
// Close button, scaled by a size mode (and made tall enough for its text),
// centred on the main window once its frame is known, and closed by Close
// (Return), a click anywhere in it or Escape.
#pragma once

#include <QDialog>
#include <QRect>

class QLabel;
class QPushButton;

// The texts of the client's string table by id (57344 the title, 57346 the
// description); an empty text for an unknown id.
QString client_string(int id);

// The build date as "Mmm d yyyy", for example "Jul 20 2000".
QString build_date();

// The font a window manager's title bar likely shows a caption in.
QFont caption_font();

// The program's version, for example "0.1.0".
QString program_version();

// A rectangle's four coordinates scaled by a size mode: 0 takes a quarter off
// each (c - (c >> 2)), 2 adds a quarter (c + (c >> 2)), any other keeps them.
QRect scale_by_size_mode(const QRect& r, int32_t size_mode);

class dlg_about : public QDialog {
    Q_OBJECT
  public:
    // Nothing is shown until OnInitDialog; `date` must outlive the box.
    dlg_about(int32_t text_id, int32_t size_mode, const QString& date, QWidget* parent = nullptr);

    // Sets caption and text, scales and centres the box and fills it with the text.
    bool OnInitDialog();

    // Runs OnInitDialog and shows the box modally.
    int DoModal();

    QLabel* text() const { return text_; }
    QPushButton* close_button() const { return close_; }

    const int32_t text_id;
    const int32_t size_mode;
    const QString& date;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Centres the box, its frame included, on its owner or the screen.
    void centre();
    QLabel* text_ = nullptr;
    QPushButton* close_ = nullptr;
};
