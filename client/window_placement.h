// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Saving and restoring the placement of the client's windows: the main frame
// (with its toolbar and status bar state) and the filing windows, which share
// one record.
#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

#include <functional>

class QMainWindow;
class QMdiSubWindow;
class QWidget;

// `outer` as it is, when `title` pixels of its top (its title bar) lie on
// one of the work areas of the screens `areas`; else moved (and shrunk, when
// larger) into the nearest of them.
QRect keep_title_on_screen(const QRect& outer, int title, const QList<QRect>& areas);

// `outer` moved, and shrunk when larger, so that it lies wholly in the work
// area that holds its title bar (or the nearest one).
QRect fit_on_screen(const QRect& outer, int title, const QList<QRect>& areas);

// Calls `framed` with the frame's margins each time the window manager
// reports margins other than `known` during the first moments after `window`
// is shown: a window is framed some time after show(), and only then is its
// outer rectangle known.
void when_framed(QWidget& window, const QMargins& known,
                 std::function<void(const QMargins&)> framed);

// Restores `window` from its class's record. With `move` the stored outer
// rectangle is applied as the window's frame, once the window manager has
// said how wide the frame is, and moved onto a screen when its title bar
// would be on none; without it only the maximised state is. Shows the window (maximised when so
// recorded) and returns true when a record was stored; otherwise leaves it untouched.
bool placement_restore(QWidget& window, bool move);

// Loads the main frame's toolbar and status-bar state, then restores and
// shows it; false when no placement was stored (the caller shows it).
bool placement_restore_main(QMainWindow& main);

// Shows `window` at its present geometry, moved and shrunk onto the screen
// when it would reach beyond it, once more when the window manager has
// framed it.
void show_fitted(QWidget& window);

// Saves the main frame's bar state, and its placement unless it is minimised:
// a maximised window keeps the rectangle it is restored to.
void placement_save_main(QMainWindow& main);

// Saves a filing window's placement, in the coordinates of the workspace it
// lives in, unless it has no view or is minimised.
void placement_save_child(QMdiSubWindow& frame);
