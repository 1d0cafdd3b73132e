// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "window_placement.h"

#include "placement.h"
#include "profile_file.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>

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

// How long the window manager may take to frame a shown window and say how
// wide the frame is: a loaded machine can take seconds, so the wait is long;
// a window that no window manager frames only costs a few idle polls.
constexpr int frame_wait_ms = 30000;
// How long, after the margins last changed, further steps are still watched.
constexpr int frame_settle_ms = 2000;
constexpr int frame_poll_ms = 20;

// A title bar counts as on a screen when this much of it, and at least half
// its height, lies in the screen's work area.
constexpr int title_visible_px = 48;
// Assumed height of a title bar whose frame is not known yet.
constexpr int title_guess_px = 24;

QMargins frame_margins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return handle != nullptr ? handle->frameMargins() : QMargins();
}

bool title_on(const QRect& outer, int title, const QRect& area) {
    const QRect strip(outer.left(), outer.top(), outer.width(), title);
    const QRect seen = strip & area;
    return seen.width() >= std::min(title_visible_px, strip.width()) &&
           seen.height() * 2 >= strip.height();
}

// Distance between two rectangles, 0 when they meet.
int gap(const QRect& a, const QRect& b) {
    const int dx = std::max({0, b.left() - a.right(), a.left() - b.right()});
    const int dy = std::max({0, b.top() - a.bottom(), a.top() - b.bottom()});
    return dx + dy;
}

} // namespace

QRect keep_title_on_screen(const QRect& outer, int title, const QList<QRect>& areas) {
    if (areas.isEmpty()) return outer;
    for (const QRect& area : areas)
        if (title_on(outer, title, area)) return outer;
    const QRect strip(outer.left(), outer.top(), outer.width(), title);
    const QRect nearest =
        *std::min_element(areas.begin(), areas.end(), [&](const QRect& a, const QRect& b) {
            return gap(strip, a) < gap(strip, b);
        });
    const QSize size = outer.size().boundedTo(nearest.size());
    const int left = std::clamp(outer.left(), nearest.left(), nearest.right() + 1 - size.width());
    const int top = std::clamp(outer.top(), nearest.top(), nearest.bottom() + 1 - size.height());
    return QRect(QPoint(left, top), size);
}

QRect fit_on_screen(const QRect& outer, int title, const QList<QRect>& areas) {
    if (areas.isEmpty()) return outer;
    const QRect strip(outer.left(), outer.top(), outer.width(), title);
    const QRect area =
        *std::min_element(areas.begin(), areas.end(), [&](const QRect& a, const QRect& b) {
            // The area showing most of the title bar, else the nearest.
            const int seen_a = (strip & a).width(), seen_b = (strip & b).width();
            if (seen_a != seen_b) return seen_a > seen_b;
            return gap(strip, a) < gap(strip, b);
        });
    const QSize size = outer.size().boundedTo(area.size());
    const int left = std::clamp(outer.left(), area.left(), area.right() + 1 - size.width());
    const int top = std::clamp(outer.top(), area.top(), area.bottom() + 1 - size.height());
    return QRect(QPoint(left, top), size);
}

namespace {

QList<QRect> work_areas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
    return areas;
}

// Applies an outer rectangle. Qt places and sizes a top-level window by its
// client area, so the frame's margins come off; they are known only once the
// window manager has framed the shown window, which may be a while after
// show(). Applying the outer rectangle as the client area, as if there were
// no frame, would move the window by the title bar and grow it by the frame
// on every start. So the rectangle is applied with the margins known now
// (the window's own platform window is made first), and again whenever the
// window manager reports others during the first moments after the show.
void apply_outer_rect(QWidget& window, const QRect& stored) {
    window.winId();
    const QMargins known = frame_margins(window);
    const QRect outer = fit_on_screen(stored, std::max(known.top(), title_guess_px), work_areas());
    window.setGeometry(outer.marginsRemoved(known));

    when_framed(window, known, [target = QPointer<QWidget>(&window), outer](const QMargins& now) {
        if (target && !target->isMaximized() && !target->isFullScreen())
            target->setGeometry(outer.marginsRemoved(now));
    });
}

placement outer_rect(const QRect& r, bool maximized) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), maximized ? 1 : 0};
}

} // namespace

void when_framed(QWidget& window, const QMargins& known,
                 std::function<void(const QMargins&)> framed) {
    // The margins may come in steps while the window is framed: each new
    // value is reported until the wait is over.
    auto* poll = new QTimer(&window);
    poll->setInterval(frame_poll_ms);
    QPointer<QWidget> target(&window);
    auto applied = std::make_shared<QMargins>(known);
    // Counted from the start, and again from each change of the margins.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, target, applied, since, framed] {
        const int limit = applied->isNull() ? frame_wait_ms : frame_settle_ms;
        if (!target || since->elapsed() > limit) {
            poll->deleteLater();
            return;
        }
        if (!target->isVisible()) return;
        const QMargins now = frame_margins(*target);
        if (now == *applied) return;
        *applied = now;
        since->restart();
        framed(now);
    });
    poll->start();
}

namespace {

// Puts a window that starts maximised back at its stored rectangle the first
// time it is restored: platforms and window managers remember as the normal
// rectangle whatever the window had before it was first mapped.
class restore_to : public QObject {
  public:
    restore_to(QWidget& window, const QRect& outer) : QObject(&window), outer_(outer) {
        window.installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::WindowStateChange && !window->isMaximized() &&
            !window->isMinimized() && !window->isFullScreen()) {
            const QRect outer = fit_on_screen(outer_, title_guess_px, work_areas());
            QTimer::singleShot(0, window, [window, outer] {
                window->setGeometry(outer.marginsRemoved(frame_margins(*window)));
            });
            deleteLater();
            window->removeEventFilter(this);
        }
        return false;
    }

  private:
    QRect outer_;
};

} // namespace

bool placement_restore(QWidget& window, bool move) {
    const placement p = placement_read(key_of(window));
    if (p.absent()) return false;
    const QRect stored(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
    if (move) apply_outer_rect(window, stored);
    if (move && p.maximized != 0) new restore_to(window, stored);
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
    const bool maximized = main.isMaximized() || main.isFullScreen();
    QRect outer = main.frameGeometry();
    if (maximized) {
        // The rectangle the window goes back to when restored, not the
        // screen it fills now; the stored one when it was never shown so.
        const QRect normal = main.normalGeometry();
        const placement stored = placement_read(key);
        if (normal.isValid())
            outer = fit_on_screen(normal.marginsAdded(frame_margins(main)), title_guess_px,
                                  work_areas());
        else if (!stored.absent())
            outer = fit_on_screen(
                QRect(QPoint(stored.left, stored.top), QPoint(stored.right - 1, stored.bottom - 1)),
                title_guess_px, work_areas());
    }
    placement_write(key, outer_rect(outer, maximized));
}

void show_fitted(QWidget& window) {
    window.winId();
    const QMargins known = frame_margins(window);
    const QRect outer = window.geometry().marginsAdded(known);
    const QRect fitted = fit_on_screen(outer, std::max(known.top(), title_guess_px), work_areas());
    if (fitted != outer) window.setGeometry(fitted.marginsRemoved(known));
    window.show();
    when_framed(window, known, [target = QPointer<QWidget>(&window)](const QMargins& now) {
        if (!target || target->isMaximized() || target->isFullScreen()) return;
        const QRect outer = target->geometry().marginsAdded(now);
        const QRect fitted = fit_on_screen(outer, now.top(), work_areas());
        if (fitted != outer) target->setGeometry(fitted.marginsRemoved(now));
    });
}

void placement_save_child(QMdiSubWindow& frame) {
    if (frame.widget() == nullptr) return;
    if (frame.isMinimized()) return;
    // A subwindow's geometry is already relative to the workspace's client
    // area (the area the child windows live in) and takes in its own title
    // bar and border: it is the outer rectangle.
    placement_write(key_of(frame), outer_rect(frame.geometry(), frame.isMaximized()));
}
