// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "frame_view.h"

#include "command_ids.h"
#include "doc.h"
#include "viewscrl_base.h"
#include "window_placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

// Builds a workspace child window around one document: the transcript view takes the spare height,
// and a row with a progress bar and a button stays hidden below it. set_busy shows that row and
// sets the flag that closeEvent checks before letting the window go. Placement makes a round trip,
// written on an accepted close and read back by activate_frame.
frame_view::frame_view(std::unique_ptr<doc> document, QWidget* parent)
    : QMdiSubWindow(parent), document_(std::move(document)) {
    // An accepted close destroys the window and the document it owns, so pointers to either end
    // there; an ignored close destroys nothing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(program_icon());
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    view_ = new viewscrl_base(document_.get(), body);
    column->addWidget(view_, 1);

    status_line_ = new QWidget(body);
    auto* row = new QHBoxLayout(status_line_);
    row->setContentsMargins(4, 2, 4, 2);
    progress_ = new QProgressBar(status_line_);
    progress_->setObjectName(QStringLiteral("transferProgress"));
    progress_->setAccessibleName(QStringLiteral("Transfer progress"));
    progress_->setTextVisible(true);
    row->addWidget(progress_, 1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), status_line_);
    cancel_->setObjectName(QStringLiteral("cancelTransfer"));
    cancel_->setAccessibleName(QStringLiteral("Cancel the transfer"));
    cancel_->setToolTip(QStringLiteral("Stop the running transfer (Esc)"));
    // The keyboard stays with the transcript; Escape cancels from anywhere.
    cancel_->setFocusPolicy(Qt::TabFocus);
    connect(cancel_, &QPushButton::clicked, this, &frame_view::cancel_clicked);
    row->addWidget(cancel_);
    column->addWidget(status_line_);
    status_line_->hide();
    setWidget(body);
}

// Defined here because unique_ptr needs the complete doc type, which the header only
// forward-declares.
frame_view::~frame_view() = default;

viewscrl_base* frame_view::view() const {
    return view_;
}

void frame_view::set_busy(bool busy) {
    busy_ = busy;
    // Resets the bar before the row appears, so the previous transfer's percentage is not shown
    // again.
    if (busy) set_progress(-1);
    cancel_->setEnabled(busy);
    status_line_->setVisible(busy);
}

void frame_view::set_progress(int percent) {
    if (percent < 0) {
        progress_->setRange(0, 0);
        return;
    }
    progress_->setRange(0, 100);
    // QProgressBar ignores a value above its maximum, so 130 is capped to 100 instead of leaving
    // the old figure standing.
    progress_->setValue(std::min(percent, 100));
}

void frame_view::activate_frame() {
    if (!placement_restore(*this, false)) show();
    if (QMdiArea* area = mdiArea()) area->setActiveSubWindow(this);
    // Focus comes last, after activation, so that typing goes to the transcript.
    if (viewscrl_base* v = view()) v->setFocus();
}

QMenu* frame_view::context_menu() const {
    // A maximised child here adds no entry to the front of the menu bar (its
    // buttons sit in the bar's corners), so the index holds in both states.
    const auto* main = qobject_cast<QMainWindow*>(window());
    if (main == nullptr || main->menuBar() == nullptr) return nullptr;
    const QList<QAction*> menus = main->menuBar()->actions();
    // With menu_index 1, a bar of one entry gives null, as does an entry without a submenu;
    // callers must check.
    if (menu_index < 0 || menu_index >= menus.size()) return nullptr;
    return menus[menu_index]->menu();
}

void frame_view::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = context_menu()) menu->popup(event->globalPos());
    event->accept();
}

void frame_view::closeEvent(QCloseEvent* event) {
    // Returning here also skips the save, so a refused close leaves the stored placement alone.
    if (busy_) {
        QApplication::beep();
        event->ignore();
        return;
    }
    placement_save_child(*this);
    QMdiSubWindow::closeEvent(event);
}
