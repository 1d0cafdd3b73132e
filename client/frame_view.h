// frame_view - the child window of one filing in the main frame's workspace.
// It owns the filing's document and shows its one view, the transcript. Its
// caption is set once from the document's title and then left alone; its
// context menu is the main window's View menu; its placement is restored when
// it is activated and saved when it closes.
#pragma once

#include <QMdiSubWindow>

#include <memory>

class doc;
class viewscrl_base;
class QMenu;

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

    // Position, in the main window's menu bar, of the context menu.
    const int32_t menu_index = 1;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    std::unique_ptr<doc> document_;
};
