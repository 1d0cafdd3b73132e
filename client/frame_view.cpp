#include "frame_view.h"

#include "command_ids.h"
#include "doc.h"
#include "viewscrl_base.h"
#include "window_placement.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>

frame_view::frame_view(std::unique_ptr<doc> document, QWidget* parent)
    : QMdiSubWindow(parent), document_(std::move(document)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(program_icon());
    setWidget(new viewscrl_base(document_.get()));
}

frame_view::~frame_view() = default;

viewscrl_base* frame_view::view() const {
    return qobject_cast<viewscrl_base*>(widget());
}

void frame_view::activate_frame() {
    if (!placement_restore(*this, false)) show();
    if (QMdiArea* area = mdiArea()) area->setActiveSubWindow(this);
    if (viewscrl_base* v = view()) v->setFocus();
}

QMenu* frame_view::context_menu() const {
    // A maximised child here adds no entry to the front of the menu bar (its
    // buttons sit in the bar's corners), so the index holds in both states.
    const auto* main = qobject_cast<QMainWindow*>(window());
    if (main == nullptr || main->menuBar() == nullptr) return nullptr;
    const QList<QAction*> menus = main->menuBar()->actions();
    if (menu_index < 0 || menu_index >= menus.size()) return nullptr;
    return menus[menu_index]->menu();
}

void frame_view::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = context_menu()) menu->popup(event->globalPos());
    event->accept();
}

void frame_view::closeEvent(QCloseEvent* event) {
    placement_save_child(*this);
    QMdiSubWindow::closeEvent(event);
}
