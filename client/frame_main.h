// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// frame_main - the client's main window: a workspace of filing windows with
// the menu, a dockable toolbar and a two-pane status bar whose second pane
// shows the library's progress counts, sized to its text. It saves its
// placement and bar state when it closes and restores them when first shown.
#pragma once

#include <QMainWindow>

class history_window;

#include <functional>
#include <map>

class QLabel;
class QMdiArea;
class QToolBar;
class QUrl;
class frame_view;
class viewscrl_base;

class frame_main : public QMainWindow {
    Q_OBJECT
  public:
    explicit frame_main(QWidget* parent = nullptr);
    ~frame_main() override;

    // Shows the frame at start-up: the stored placement and bar state, or
    // the default placement when none was stored.
    void show_at_startup();

    // Shows `text` (8-bit, NUL-terminated; null or empty empties the pane)
    // in the pane of `indicator`. The progress pane takes exactly the text's
    // width in the status bar's font, zero when empty. Repaints at once: the
    // caller may be blocking the event loop.
    void set_status_text(const char* text, int indicator);

    // Shows the running transfer's step ("Ready" when none runs) in the
    // message pane, painted with the next repaint.
    void show_step(const QString& step);

    // Opens a filing window for the filing at `path`: checks that the file
    // can be opened (reading nothing) and shows the window with the document
    // titled after the file. When it cannot be opened, the cause is shown
    // and no window remains; returns null then.
    frame_view* open_filing(const QString& path);

    // Opens a filing window with a new document titled "Untitled".
    frame_view* new_filing();

    // Closes the current filing window, if any (saving its placement).
    void close_active_filing();

    // The current filing window and its transcript, or null.
    frame_view* active_frame() const;
    viewscrl_base* active_view() const;

    // Runs a help command (ID_HELP, ID_HELP_FINDER, ID_DEFAULT_HELP,
    // ID_CONTEXT_HELP) according to help_mode.
    void help_command(int id);

    // Shows the recent-file list in the File menu as entries "&1 path" to
    // "&4 path"; an empty list shows the one disabled entry "Recent File".
    void set_recent_files(const QStringList& paths);

    // The action of a command id, or null.
    QAction* command(int id) const;
    // File > Filing History: shows the journal's window, made on first use.
    history_window* show_history();
    // Window > Cascade: every filing window at its step of the cascade,
    // inside the workspace.
    void cascade_windows();

    // While a transfer runs, Upload, Download and the recent files are
    // disabled and File > Cancel Transfer (Escape) is enabled.
    void set_transfer_running(bool running);

    QMdiArea* workspace() const { return workspace_; }
    QToolBar* toolbar() const { return toolbar_; }
    QLabel* progress_pane() const { return progress_pane_; }
    // The left pane: "Ready", or the step the running transfer is at.
    QLabel* step_pane() const { return ready_pane_; }

    // How the frame reaches the desktop; tests replace them. The first shows
    // a file-error text in a message box, the second opens a page in the
    // user's browser.
    std::function<void(const QString&)> show_open_error;
    std::function<void(const QUrl&)> open_url;
    // Asked before the frame closes; false keeps it open. The application
    // asks here whether a running transfer is to be stopped.
    std::function<bool()> confirm_close;

  signals:
    // File > Upload, Ctrl+U or the toolbar's Upload button.
    void upload_requested();
    // File > Download, Ctrl+D or the toolbar's Download button.
    void download_requested();
    // File > Cancel Transfer or Escape.
    void cancel_requested();
    // Help > About.
    void about_requested();
    // An entry of the recent-file list was chosen.
    void recent_file_requested(const QString& path);
    // Files were dropped on the frame, in the order the desktop gave them.
    void files_dropped(const QStringList& paths);
    // The message pane shows `step` now (show_step).
    void step_shown(const QString& step);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QAction* make_command(int id, const QString& text);
    void build_menu();
    void build_toolbar();
    void build_status_bar();
    void build_window_menu();
    // The place of the cascade's `index`th window of `size`, always inside
    // the workspace (shrunk to it when larger).
    QRect cascade_slot(int index, QSize size) const;
    // The size of a new filing window: three quarters of the workspace.
    QSize filing_size() const;
    // After the workspace changed size: the windows it places follow it, the
    // others are kept inside it.
    void fit_filings();
    frame_view* show_filing(frame_view* frame);
    void update_title();

    QMdiArea* workspace_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLabel* ready_pane_ = nullptr;
    QLabel* progress_pane_ = nullptr;
    std::map<int, QAction*> commands_;
    QList<QAction*> recent_;
    history_window* history_ = nullptr;
    bool laying_out_ = false;
};
