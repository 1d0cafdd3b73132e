// Saving and restoring the placement of the client's windows: the main frame
// (with its toolbar and status bar state) and the filing windows, which share
// one record.
#pragma once

class QMainWindow;
class QMdiSubWindow;
class QWidget;

// Restores `window` from its class's record. With `move` the stored outer
// rectangle is applied as stored (not fitted to the screen); without it only
// the maximised state is. Shows the window (maximised when so recorded) and
// returns true when a record was stored; otherwise leaves it untouched.
bool placement_restore(QWidget& window, bool move);

// Loads the main frame's toolbar and status-bar state, then restores and
// shows it; false when no placement was stored (the caller shows it).
bool placement_restore_main(QMainWindow& main);

// Saves the main frame's bar state, and its placement unless it is minimised.
void placement_save_main(QMainWindow& main);

// Saves a filing window's placement, in the coordinates of the workspace it
// lives in, unless it has no view or is minimised.
void placement_save_child(QMdiSubWindow& frame);
