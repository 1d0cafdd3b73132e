#include "window_placement.h"

#include "placement.h"
#include "profile_file.h"

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QStatusBar>

namespace {

std::string key_of(const QWidget& window) {
    return record_key(window.metaObject()->className());
}

// The bar state lives beside the placement record, under the record key.
std::string bars_section(const std::string& key) {
    return key + "-Bars";
}

void load_bar_state(QMainWindow& main, const std::string& key) {
    const profile_file file = profile_file::load(placement_file());
    const std::string section = bars_section(key);
    if (const auto state = file.get(section, "toolbars"))
        main.restoreState(QByteArray::fromBase64(QByteArray::fromStdString(*state)));
    if (main.statusBar() != nullptr)
        main.statusBar()->setVisible(file.get_int(section, "statusbar", 1) != 0);
}

void save_bar_state(QMainWindow& main, const std::string& key) {
    const std::string path = placement_file();
    profile_file file = profile_file::load(path);
    const std::string section = bars_section(key);
    file.set(section, "toolbars", main.saveState().toBase64().toStdString());
    if (main.statusBar() != nullptr)
        file.set(section, "statusbar", main.statusBar()->isHidden() ? "0" : "1");
    file.save_or_report(path);
}

// Applies an outer rectangle: Qt positions windows by their frame but sizes
// them by their client area, so the frame's own extent is taken off the size.
// The frame is known once the platform window exists, so it is made first.
void apply_outer_rect(QWidget& window, const placement& p) {
    window.winId();
    window.move(p.left, p.top);
    const QSize frame_extra = window.frameGeometry().size() - window.geometry().size();
    window.resize(p.right - p.left - frame_extra.width(), p.bottom - p.top - frame_extra.height());
}

placement outer_rect(const QRect& r, bool maximized) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), maximized ? 1 : 0};
}

} // namespace

bool placement_restore(QWidget& window, bool move) {
    const placement p = placement_read(key_of(window));
    if (p.absent()) return false;
    if (move) apply_outer_rect(window, p);
    if (p.maximized != 0)
        window.showMaximized();
    else
        window.show();
    return true;
}

bool placement_restore_main(QMainWindow& main) {
    const std::string key = key_of(main);
    load_bar_state(main, key);
    return placement_restore(main, true);
}

void placement_save_main(QMainWindow& main) {
    const std::string key = key_of(main);
    save_bar_state(main, key);
    if (main.isMinimized()) return;
    placement_write(key, outer_rect(main.frameGeometry(), main.isMaximized()));
}

void placement_save_child(QMdiSubWindow& frame) {
    if (frame.widget() == nullptr) return;
    if (frame.isMinimized()) return;
    // A subwindow's geometry is already relative to the workspace's client
    // area (the area the child windows live in) and takes in its own title
    // bar and border: it is the outer rectangle.
    placement_write(key_of(frame), outer_rect(frame.geometry(), frame.isMaximized()));
}
