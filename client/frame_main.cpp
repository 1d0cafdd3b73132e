// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "frame_main.h"
#include "history_window.h"

#include "command_ids.h"
#include "doc.h"
#include "frame_view.h"
#include "help.h"
#include "trust_file.h"
#include "viewscrl_base.h"
#include "window_placement.h"

#include <QApplication>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStyle>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWhatsThis>

namespace {

constexpr const char* frame_title = "MVload";

// The property of a filing window that the workspace still places and sizes.
constexpr const char* auto_placed = "kestrane_auto_placed";

// A null text counts as empty, so set_status_text can pass its null "no text" straight through.
QString latin1(const char* text) {
    return QString::fromLatin1(text != nullptr ? text : "");
}

} // namespace

// The order of the steps matters. The workspace comes first because build_window_menu connects
// Tile to it, and the menus come before the toolbar because build_toolbar puts the actions that
// build_menu registered on its buttons.
frame_main::frame_main(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(latin1(frame_title));
    setWindowIcon(program_icon());
    // This and open_url are replaceable hooks with a default. open_filing and help_command test
    // them before the call, so an emptied hook means that nothing is shown.
    show_open_error = [this](const QString& text) {
        QMessageBox::warning(this, latin1(frame_title), text);
    };
    open_url = [this](const QUrl& url) { open_help_page(this, url); };

    workspace_ = new QMdiArea(this);
    // The workspace scrolls when filing windows reach beyond it.
    workspace_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    workspace_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    workspace_->setAccessibleName(QStringLiteral("Filing windows"));
    setCentralWidget(workspace_);
    // The signal also comes when the last filing window goes, with no window as its argument.
    // update_title therefore ignores the argument and asks for the current window itself.
    connect(workspace_, &QMdiArea::subWindowActivated, this, [this] { update_title(); });
    // The viewport's size is the room the filing windows really have, without the scroll bars. Its
    // resize events reach eventFilter, which then calls fit_filings.
    workspace_->viewport()->installEventFilter(this);

    build_status_bar();
    build_menu();
    build_toolbar();
    resize(640, 480);
    setAcceptDrops(true);
}

// The children outlive this part of the frame while Qt takes them down, and
// closing them signals: those signals must no longer reach the frame.
frame_main::~frame_main() {
    workspace_->disconnect(this);
    toolbar_->disconnect(this);
}

// Makes an action owned by the frame and registers it under its id for command(). The command's
// prompt holds up to two parts split at a line break: "A\nB" gives the status tip "A" and the tool
// tip "B". Without a second part Qt derives the tool tip from the action's text.
QAction* frame_main::make_command(int id, const QString& text) {
    auto* action = new QAction(text, this);
    action->setData(id);
    const QStringList prompt = latin1(command_prompt(id)).split(QLatin1Char('\n'));
    action->setStatusTip(prompt.value(0));
    if (prompt.size() > 1) action->setToolTip(prompt.value(1));
    commands_[id] = action;
    return action;
}

// Returns null for an id that make_command never registered. Most callers here use the result
// unchecked, so a command must be made in build_menu before anything switches it.
QAction* frame_main::command(int id) const {
    const auto found = commands_.find(id);
    return found != commands_.end() ? found->second : nullptr;
}

void frame_main::build_menu() {
    // The menus show each shortcut in the desktop's own words ("Ctrl+U").
    QAction* upload = make_command(ID_FILE_OPEN, QStringLiteral("&Upload..."));
    upload->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    upload->setIcon(command_image(ID_FILE_OPEN));
    connect(upload, &QAction::triggered, this, &frame_main::upload_requested);

    QAction* download = make_command(ID_FILE_NEW, QStringLiteral("&Download..."));
    download->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    download->setIcon(command_image(ID_FILE_NEW));
    connect(download, &QAction::triggered, this, &frame_main::download_requested);

    QAction* cancel = make_command(ID_TRANSFER_CANCEL, QStringLiteral("&Cancel Transfer"));
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Disabled actions ignore their shortcuts, so Escape does nothing here until
    // set_transfer_running enables the command.
    cancel->setEnabled(false);
    connect(cancel, &QAction::triggered, this, &frame_main::cancel_requested);

    // Stands for the recent-file list until one is kept.
    QAction* recent = make_command(ID_FILE_MRU_FILE1, QStringLiteral("Recent File"));
    recent->setEnabled(false);

    QAction* exit = make_command(ID_APP_EXIT, QStringLiteral("E&xit"));
    // Exit takes the same way as the window's close button: closeEvent still asks confirm_close
    // and saves the placements.
    connect(exit, &QAction::triggered, this, &QWidget::close);

    QAction* toolbar = make_command(ID_VIEW_TOOLBAR, QStringLiteral("&Toolbar"));
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    // Connected to triggered, not toggled: triggered comes only from the user's choice, so the
    // setChecked calls in build_toolbar and showEvent update the mark without showing or hiding
    // the bar again.
    connect(toolbar, &QAction::triggered, this, [this](bool on) { toolbar_->setVisible(on); });

    QAction* status = make_command(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"));
    status->setCheckable(true);
    status->setChecked(true);
    connect(status, &QAction::triggered, this, [this](bool on) { statusBar()->setVisible(on); });

    QAction* help = make_command(ID_HELP, QStringLiteral("&Help Topics"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    connect(help, &QAction::triggered, this, [this] { help_command(ID_HELP); });

    QAction* about = make_command(ID_APP_ABOUT, QStringLiteral("&About..."));
    connect(about, &QAction::triggered, this, &frame_main::about_requested);

    // This must stay the first menu on the bar, because set_recent_files finds it by position 0.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("file"));
    file->addAction(upload);
    file->addAction(download);
    file->addAction(cancel);
    QAction* history = new QAction(QStringLiteral("Filing &History..."), this);
    history->setObjectName(QStringLiteral("filing_history"));
    history->setStatusTip(QStringLiteral("Shows the transfers recorded in the filing journal"));
    connect(history, &QAction::triggered, this, [this] { show_history(); });
    file->addAction(history);
    QAction* import = new QAction(QStringLiteral("&Import Trusted Keys..."), this);
    import->setObjectName(QStringLiteral("import_trusted_keys"));
    import->setStatusTip(
        QStringLiteral("Installs the agency's trust file, which proves its filing service"));
    connect(import, &QAction::triggered, this, [this] { import_trusted_keys(this); });
    file->addAction(import);
    file->addSeparator();
    // The placeholder also marks the place of the list: set_recent_files inserts its entries
    // before it and only hides it, so it must stay in this menu.
    file->addAction(recent);
    file->addSeparator();
    file->addAction(exit);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(toolbar);
    view->addAction(status);

    build_window_menu();

    QMenu* help_menu = menuBar()->addMenu(QStringLiteral("&Help"));
    help_menu->addAction(help);
    help_menu->addSeparator();
    help_menu->addAction(about);

    // The shortcuts work wherever the focus is in the frame.
    addAction(upload);
    addAction(download);
    addAction(cancel);
    addAction(help);

    // Print is on the toolbar only, and nothing handles it.
    QAction* print = make_command(ID_FILE_PRINT, QStringLiteral("&Print"));
    print->setIcon(command_image(ID_FILE_PRINT));
    print->setEnabled(false);
}

void frame_main::build_window_menu() {
    QMenu* window = menuBar()->addMenu(QStringLiteral("&Window"));
    window->setObjectName(QStringLiteral("window"));
    QAction* cascade = window->addAction(QStringLiteral("&Cascade"));
    cascade->setObjectName(QStringLiteral("cascade"));
    cascade->setStatusTip(QStringLiteral("Arranges the filing windows so that they overlap"));
    connect(cascade, &QAction::triggered, this, &frame_main::cascade_windows);
    QAction* tile = window->addAction(QStringLiteral("&Tile"));
    tile->setObjectName(QStringLiteral("tile"));
    tile->setStatusTip(QStringLiteral("Arranges the filing windows side by side"));
    connect(tile, &QAction::triggered, workspace_, &QMdiArea::tileSubWindows);
    window->addSeparator();
    // The list of windows is made each time the menu opens.
    connect(window, &QMenu::aboutToShow, this, [this, window] {
        const QList<QAction*> actions = window->actions();
        // The first three actions are Cascade, Tile and the separator; everything from index 3 on
        // is a window entry of the last opening. Another fixed entry above needs this start
        // raised. The loop runs over a copy of the list, so removing entries does not shift the
        // indexes.
        for (int i = 3; i < actions.size(); ++i) {
            window->removeAction(actions[i]);
            actions[i]->deleteLater();
        }
        const QList<QMdiSubWindow*> list = workspace_->subWindowList();
        for (int i = 0; i < list.size(); ++i) {
            QMdiSubWindow* child = list[i];
            QString title = child->windowTitle();
            // A single ampersand would become a mnemonic, so "A & B" is written "A && B" to show
            // as typed.
            title.replace(QLatin1Char('&'), QStringLiteral("&&"));
            // The first nine windows get a digit as mnemonic, such as "&1 filing.pdp"; later ones
            // show the bare title. The title is put in last, so a "%1" inside it is not replaced.
            QAction* entry =
                window->addAction(i < 9 ? QStringLiteral("&%1 %2").arg(i + 1).arg(title) : title);
            entry->setCheckable(true);
            entry->setChecked(child == workspace_->activeSubWindow());
            // The guarded pointer turns null when the window is destroyed, so an entry that
            // outlives its window does nothing.
            connect(entry, &QAction::triggered, this, [this, child = QPointer(child)] {
                if (child) workspace_->setActiveSubWindow(child);
            });
        }
    });
}

void frame_main::cascade_windows() {
    int index = 0;
    for (QMdiSubWindow* child : workspace_->subWindowList()) {
        // Restored before its size is read below, so that the cascade uses the window's normal
        // size and not the maximized or minimized one.
        if (child->isMaximized() || child->isMinimized()) child->showNormal();
        child->setGeometry(cascade_slot(index++, child->size()));
    }
}

// Gives place `index` of the cascade for a window of `size`. With an area of 800 x 600, a window
// of 600 x 450 and a step of 20, room_x is 10 and room_y is 7, which makes 8 places: index 7 lies
// at (140, 140) and index 8 is back at (0, 0).
QRect frame_main::cascade_slot(int index, QSize size) const {
    const QSize area = workspace_->viewport()->size();
    // Each step moves a title bar's height down and right; the cascade
    // starts again at the top left before a window would leave the area.
    const int step = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight), 20);
    // A window larger than the area is cut to it, which also keeps both rooms below from going
    // negative.
    size = size.boundedTo(area);
    const int room_x = (area.width() - size.width()) / step;
    const int room_y = (area.height() - size.height()) / step;
    // The smaller room decides, since each step moves both ways. At least one place remains, so
    // the remainder below never divides by zero.
    const int places = std::max(1, std::min(room_x, room_y) + 1);
    const int at = (index % places) * step;
    return QRect(QPoint(at, at), size);
}

// Switches between the idle and the running state: a new transfer can start only while none runs,
// and Cancel works only while one does. Menu entries, toolbar buttons and shortcuts share the same
// actions, so all follow. Drops are refused too, as they would be another way to start.
void frame_main::set_transfer_running(bool running) {
    command(ID_FILE_OPEN)->setEnabled(!running);
    command(ID_FILE_NEW)->setEnabled(!running);
    command(ID_TRANSFER_CANCEL)->setEnabled(running);
    for (QAction* entry : std::as_const(recent_)) entry->setEnabled(!running);
    setAcceptDrops(!running);
}

// Replaces the whole recent-file list, with paths[0] first. An empty list brings the disabled
// placeholder back.
void frame_main::set_recent_files(const QStringList& paths) {
    QMenu* file = menuBar()->actions().at(0)->menu();
    QAction* placeholder = command(ID_FILE_MRU_FILE1);
    for (QAction* entry : std::as_const(recent_)) {
        file->removeAction(entry);
        entry->deleteLater();
    }
    recent_.clear();
    placeholder->setVisible(paths.isEmpty());
    for (int i = 0; i < paths.size(); ++i) {
        // An ampersand in a path is shown, not taken as a mnemonic.
        QString shown = paths[i];
        shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* entry = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(shown), this);
        // The entries count up from the placeholder's id but are not entered in commands_, so
        // command(ID_FILE_MRU_FILE1) keeps returning the placeholder.
        entry->setData(ID_FILE_MRU_FILE1 + i);
        entry->setStatusTip(latin1(command_prompt(ID_FILE_MRU_FILE1 + i)));
        // The signal carries this untouched copy, not the shown text with its doubled ampersands.
        const QString path = paths[i];
        connect(entry, &QAction::triggered, this,
                [this, path] { emit recent_file_requested(path); });
        file->insertAction(placeholder, entry);
        recent_.append(entry);
    }
}

void frame_main::dragEnterEvent(QDragEnterEvent* event) {
    // Any URL is let in here; dropEvent sorts out those that are not local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void frame_main::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    event->acceptProposedAction();
    // A drop of web links alone ends here, without activating the window or sending the signal.
    if (paths.isEmpty()) return;
    activateWindow();
    emit files_dropped(paths);
}

void frame_main::build_toolbar() {
    toolbar_ = new QToolBar(QStringLiteral("commands"), this);
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setAccessibleName(QStringLiteral("Commands"));
    toolbar_->setIconSize(QSize(16, 15));
    toolbar_->setMovable(true);
    toolbar_->setFloatable(true);
    toolbar_->setAllowedAreas(Qt::AllToolBarAreas);
    toolbar_->addAction(command(ID_FILE_OPEN));
    toolbar_->addAction(command(ID_FILE_NEW));
    toolbar_->addSeparator();
    toolbar_->addAction(command(ID_FILE_PRINT));
    addToolBar(Qt::TopToolBarArea, toolbar_);
    // The button that shows the commands a narrow toolbar has no room for.
    for (QToolButton* button : toolbar_->findChildren<QToolButton*>())
        if (button->defaultAction() == nullptr && button->accessibleName().isEmpty())
            button->setAccessibleName(QStringLiteral("More commands"));
    // Keeps the menu's check mark right when the toolbar is shown or hidden by other means than
    // the View menu.
    connect(toolbar_, &QToolBar::visibilityChanged, this,
            [this](bool on) { command(ID_VIEW_TOOLBAR)->setChecked(on); });
}

void frame_main::build_status_bar() {
    QStatusBar* bar = statusBar();
    bar->setAccessibleName(QStringLiteral("Status bar"));
    ready_pane_ = new QLabel(QStringLiteral("Ready"), bar);
    ready_pane_->setAccessibleName(QStringLiteral("Status: Ready"));
    // Normal panes give way to the prompts of menu entries and buttons.
    bar->addWidget(ready_pane_, 1);
    progress_pane_ = new QLabel(bar);
    progress_pane_->setObjectName(QStringLiteral("progress"));
    // Margin, indent and contents margins are all zero because set_status_text makes the pane
    // exactly as wide as its text; padding would cut the text off.
    progress_pane_->setMargin(0);
    progress_pane_->setIndent(0);
    progress_pane_->setContentsMargins(0, 0, 0, 0);
    // A permanent widget stays visible while a menu prompt covers the normal panes, so the
    // progress can be read all the time.
    bar->addPermanentWidget(progress_pane_, 0);
    set_status_text(nullptr, ID_INDICATOR_PROGRESS);
}

// Shows `text` in the pane that `indicator` names; other indicators are ignored. Null and the
// empty text both clear the pane, and the progress pane then shrinks to width 0.
void frame_main::set_status_text(const char* text, int indicator) {
    if (text != nullptr && text[0] == '\0') text = nullptr;
    QLabel* pane = indicator == ID_INDICATOR_PROGRESS ? progress_pane_
                   : indicator == ID_SEPARATOR        ? ready_pane_
                                                      : nullptr;
    if (pane == nullptr) return;
    const QString shown = latin1(text);
    // The message pane stretches; only the others are sized to their text.
    if (pane != ready_pane_) {
        const QFontMetrics metrics(statusBar()->font());
        pane->setFixedWidth(text != nullptr ? metrics.horizontalAdvance(shown) : 0);
    }
    pane->setText(shown);
    // Screen readers hear of each new text through the pane's name.
    pane->setAccessibleName(
        (pane == ready_pane_ ? QStringLiteral("Status: ") : QStringLiteral("Progress: ")) + shown);
    // Paints at once instead of waiting for the event loop, so the new text appears even when the
    // caller goes on working.
    statusBar()->repaint();
}

void frame_main::show_step(const QString& step) {
    ready_pane_->setText(step);
    ready_pane_->setAccessibleName(QStringLiteral("Status: ") + step);
    emit step_shown(step);
}

// Returns null when the file cannot be opened, after reporting the cause. The check comes before
// show_filing, so a refused filing never appears in the workspace.
frame_view* frame_main::open_filing(const QString& path) {
    auto* frame = new frame_view(std::make_unique<doc>());
    const QString failure = doc::open_failure(path);
    if (!failure.isEmpty()) {
        // The frame has not been added to the workspace yet, so nothing else owns it and it is
        // deleted here.
        delete frame;
        if (show_open_error) show_open_error(failure);
        return nullptr;
    }
    // The path is made absolute so that it stays valid if the working directory changes, and it is
    // set before show_filing, which puts the document's title in the caption.
    frame->document()->set_path_name(QFileInfo(path).absoluteFilePath());
    return show_filing(frame);
}

frame_view* frame_main::new_filing() {
    return show_filing(new frame_view(std::make_unique<doc>()));
}

QSize frame_main::filing_size() const {
    // Like the classic workspace, a new window takes three quarters of it.
    QSize area = workspace_->viewport()->size();
    // The viewport may have no size yet; the frame's own then stands in. At 640 x 480 a filing
    // window gets 480 x 360.
    if (area.isEmpty()) area = size();
    return {area.width() * 3 / 4, area.height() * 3 / 4};
}

// Takes a new frame into the workspace, places it, activates it and returns it. The visible
// windows are counted before it is added, so with two open it gets cascade place 2, the third.
frame_view* frame_main::show_filing(frame_view* frame) {
    int open = 0;
    for (const QMdiSubWindow* child : workspace_->subWindowList())
        if (child->isVisible()) ++open;
    workspace_->addSubWindow(frame);
    frame->setProperty(auto_placed, true);
    frame->setGeometry(cascade_slot(open, filing_size()));
    // Lets eventFilter notice when the filer moves or sizes this window, which ends its automatic
    // placing.
    frame->installEventFilter(this);
    frame->view()->initial_update();
    frame->activate_frame();
    update_title();
    return frame;
}

// One history window is kept and used again; a later call reloads it and brings it to the front.
history_window* frame_main::show_history() {
    if (history_ == nullptr)
        history_ = new history_window(this);
    else
        history_->reload();
    history_->show();
    history_->raise();
    history_->activateWindow();
    return history_;
}

void frame_main::close_active_filing() {
    if (frame_view* frame = active_frame()) frame->close();
}

frame_view* frame_main::active_frame() const {
    // The current window even while the frame itself is not the active one.
    return qobject_cast<frame_view*>(workspace_->currentSubWindow());
}

viewscrl_base* frame_main::active_view() const {
    const frame_view* frame = active_frame();
    return frame != nullptr ? frame->view() : nullptr;
}

// The caption is "MVload - filing.pdp" with a filing window current, "MVload - Untitled" for a
// document without a path, and plain "MVload" with none.
void frame_main::update_title() {
    const frame_view* frame = active_frame();
    if (frame != nullptr && frame->document() != nullptr)
        setWindowTitle(latin1(frame_title) + QStringLiteral(" - ") + frame->document()->title());
    else
        setWindowTitle(latin1(frame_title));
}

// A negative help_mode turns help off. Zero opens the help page at its top whatever the id. A
// positive one tells the ids apart: context help starts the What's This pointer and opens no page,
// and the finder and default ids jump to the page's index.
void frame_main::help_command(int id) {
    if (help_mode < 0) return;
    QUrl page = QUrl::fromLocalFile(help_page_path());
    if (help_mode > 0) {
        if (id == ID_CONTEXT_HELP) {
            QWhatsThis::enterWhatsThisMode();
            return;
        }
        if (id == ID_HELP_FINDER || id == ID_DEFAULT_HELP)
            page.setFragment(QStringLiteral("index"));
    }
    if (open_url) open_url(page);
}

bool frame_main::eventFilter(QObject* watched, QEvent* event) {
    // A window the filer moved or sized stays as the filer left it; the
    // others follow the workspace's size.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && !laying_out_ &&
        watched != workspace_->viewport()) {
        // A held mouse button tells the filer's dragging from moves made by the program.
        // Maximizing is no choice of place, so it leaves the mark alone.
        if (auto* child = qobject_cast<QMdiSubWindow*>(watched);
            child != nullptr && child->isVisible() && !child->isMaximized() &&
            QApplication::mouseButtons() != Qt::NoButton)
            child->setProperty(auto_placed, false);
    }
    if (watched == workspace_->viewport() && event->type() == QEvent::Resize) fit_filings();
    return QMainWindow::eventFilter(watched, event);
}

void frame_main::fit_filings() {
    // The setGeometry calls below send move and resize events through eventFilter, often while the
    // filer holds the mouse on the frame's border. Without this flag they would count as the
    // filer's own and end the automatic placing.
    laying_out_ = true;
    const QRect area(QPoint(0, 0), workspace_->viewport()->size());
    int index = 0;
    for (QMdiSubWindow* child : workspace_->subWindowList()) {
        if (child->isMaximized() || child->isMinimized()) continue;
        if (child->property(auto_placed).toBool()) {
            // Only windows still placed automatically take up a cascade place, so those the filer
            // moved leave no gaps.
            child->setGeometry(cascade_slot(index++, filing_size()));
            continue;
        }
        // Kept inside the workspace, title bar first.
        const QSize size = child->size().boundedTo(area.size());
        // Since the size was bounded to the area, the upper limit is never below 0, as std::clamp
        // requires. In an area 800 wide, a window 600 wide at x = 300 moves to 200.
        const int left = std::clamp(child->x(), 0, area.width() - size.width());
        const int top = std::clamp(child->y(), 0, area.height() - size.height());
        child->setGeometry(QRect(QPoint(left, top), size));
    }
    laying_out_ = false;
}

void frame_main::showEvent(QShowEvent* event) {
    // isHidden tells whether the bar itself was hidden, while isVisible would also be false merely
    // because the frame is not on screen yet.
    command(ID_VIEW_TOOLBAR)->setChecked(!toolbar_->isHidden());
    command(ID_VIEW_STATUS_BAR)->setChecked(!statusBar()->isHidden());
    QMainWindow::showEvent(event);
}

void frame_main::show_at_startup() {
    if (!placement_restore_main(*this)) show_fitted(*this);
}

void frame_main::closeEvent(QCloseEvent* event) {
    // Asked before anything is closed, so a refusal leaves every filing window open. Without a
    // hook the frame closes unasked.
    if (confirm_close && !confirm_close()) {
        event->ignore();
        return;
    }
    // The filing windows go first, each saving its placement; then the frame.
    // A transcript is never modified, so none of them refuses to close.
    workspace_->closeAllSubWindows();
    placement_save_main(*this);
    QMainWindow::closeEvent(event);
}
