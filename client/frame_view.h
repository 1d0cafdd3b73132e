// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// frame_view - the child window of one filing in the main frame's workspace.
// It owns the filing's document and shows its one view, the transcript. Its
// caption is set once from the document's title and then left alone; its
// context menu is the main window's View menu; its placement is restored when
// it is activated and saved when it closes. While its transfer runs, a status
// line under the transcript shows a progress bar and a Cancel button, and the
// window stays open: its transcript is where the transfer reports.
#pragma once

#include <QMdiSubWindow>

#include <memory>

class doc;
class viewscrl_base;
class QMenu;
class QProgressBar;
class QPushButton;

class frame_view : public QMdiSubWindow {
    Q_OBJECT
  public:
    // Takes the document and makes the view for it; neither is shown yet.
    explicit frame_view(std::unique_ptr<doc> document, QWidget* parent = nullptr);
    ~frame_view() override;

    doc* document() const { return document_.get(); }
    viewscrl_base* view() const;

    // Shows and activates the frame, restoring the maximised state of the
    // last filing window closed (its position and size are left to the workspace).
    void activate_frame();

    // The submenu of the main window's menu bar shown as the context menu:
    // the one at menu_index.
    QMenu* context_menu() const;

    // Shows or hides the status line of a running transfer. While busy the
    // window refuses to close.
    void set_busy(bool busy);
    bool busy() const { return busy_; }

    // The progress bar: `percent` from 0 to 100, or -1 for a count without
    // a known end (the bar then only shows that work goes on).
    void set_progress(int percent);

    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* cancel_button() const { return cancel_; }

    // Position, in the main window's menu bar, of the context menu.
    const int32_t menu_index = 1;

  signals:
    // The Cancel button of the status line was pressed.
    void cancel_clicked();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    std::unique_ptr<doc> document_;
    viewscrl_base* view_ = nullptr;
    QWidget* status_line_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool busy_ = false;
};
