# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""MVload as a screen reader meets it: the program runs on an X server and
window manager of this test's own (Xvfb, openbox) and on the session bus that
dbus-run-session gives the test; the accessibility bus is started by the bus
itself. The test reads, through AT-SPI, the name of every control of the main
window, the settings sheet, the Filing History and the About box, and the
transcript's text through its text interface, as a screen reader would.

Run as: dbus-run-session -- python3 atspi_test.py MVLOAD
Exit status 77 (skipped) when Xvfb, openbox or pyatspi is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77

try:
    import pyatspi
except ImportError:
    print("SKIP: pyatspi is not installed (apt-get install python3-pyatspi at-spi2-core)")
    sys.exit(SKIP)

# Controls a user reaches with the keyboard or a screen reader's review:
# each must say what it is.
NAMED_ROLES = {
    "push button", "toggle button", "check box", "radio button", "text", "password text",
    "menu item", "check menu item", "page tab", "scroll bar", "combo box", "table",
    "tool bar", "status bar", "progress bar", "slider", "spin button", "dialog", "frame",
}

DEADLINE_S = 30


def wait_for(what, probe, seconds=DEADLINE_S):
    """Polls `probe` until it returns something true; fails naming `what`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(0.1)
    raise AssertionError("timed out after %d s waiting for %s" % (seconds, what))


def walk(acc, path=()):
    """Every accessible below `acc`, with its path of role names."""
    try:
        role = acc.getRoleName()
        name = acc.name or ""
        showing = acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # an object that went away while we looked
        return
    here = path + ((role, name),)
    yield acc, role, name, showing, here
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, here)


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def find(root, role, name=None):
    for acc, r, n, _, _ in walk(root):
        if r == role and (name is None or n == name):
            return acc
    return None


def unnamed_controls(root):
    """The controls without a name, or with one a reader would spell out
    badly (a tab and a shortcut, a placeholder in brackets)."""
    bad = []
    for _, role, name, _, path in walk(root):
        if role not in NAMED_ROLES:
            continue
        if not name.strip() or "\t" in name or (name.startswith("[") and name.endswith("]")):
            bad.append(" > ".join("%s %r" % step for step in path))
    return bad


class XSession:
    """Xvfb and openbox for the length of the test."""

    def __init__(self, folder):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(read, 1)  # the server writes the number or exits
            if not c:
                break
            number += c
        os.close(read)
        if not number.strip():
            raise AssertionError("Xvfb gave no display number")
        self.display = ":" + number.decode().strip()
        ready = os.path.join(folder, "openbox-ready")
        self.wm = subprocess.Popen(
            ["openbox", "--sm-disable", "--startup", "touch " + ready],
            env=dict(os.environ, DISPLAY=self.display),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("openbox to start", lambda: os.path.exists(ready), 10)

    def close(self):
        for p in (self.wm, self.server):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def press(item):
    """Presses the menu item `item` of MVload's main window through its
    action; returns when the program has answered."""
    app = wait_for("MVload on the accessibility bus", lambda: application("MVload"))
    find(find(app, "frame"), "menu item", item).queryAction().doAction(0)
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--press":
        return press(sys.argv[2])
    if len(sys.argv) != 2:
        print("usage: atspi_test.py MVLOAD", file=sys.stderr)
        return 2
    for program in ("Xvfb", "openbox"):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed (apt-get install xvfb openbox)" % program)
            return SKIP
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("run under dbus-run-session", file=sys.stderr)
        return 2
    mvload = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="atspi_test.") as folder:
        session = XSession(folder)
        client = None
        try:
            for sub in ("config", "data", "tmp", "driveA"):
                os.makedirs(os.path.join(folder, sub))
            filing = os.path.join(folder, "q4.pdp")
            with open(filing, "w") as f:
                f.write("LINE 1\n")
            env = dict(os.environ, DISPLAY=session.display, HOME=folder,
                       XDG_CONFIG_HOME=os.path.join(folder, "config"),
                       XDG_DATA_HOME=os.path.join(folder, "data"),
                       TMPDIR=os.path.join(folder, "tmp"),
                       QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       QT_ACCESSIBILITY="1")
            env.pop("QT_QPA_PLATFORMTHEME", None)
            # The filing on the command line: the main window, its filing
            # window with "Uploading <path>", and the settings sheet over them.
            client = subprocess.Popen([mvload, filing], env=env)
            app = wait_for("MVload on the accessibility bus", lambda: application("MVload"))
            sheet = wait_for("the settings sheet", lambda: find(app, "dialog", "Settings"))
            failures += ["sheet: " + b for b in unnamed_controls(sheet)]
            password = find(sheet, "password text", "Password")
            if password is None:
                failures.append("sheet: no password field named Password")

            # Cancel, as a reader's user would: the button's action.
            cancel = find(sheet, "push button", "Cancel")
            cancel.queryAction().doAction(0)
            wait_for("the sheet to close", lambda: find(app, "dialog", "Settings") is None)

            transcript = wait_for("the transcript", lambda: find(app, "text", "Transcript"))
            text = transcript.queryText()
            expected = "Uploading %s\nCancelled" % filing
            wait_for("the transcript to end with Cancelled",
                     lambda: text.getText(0, -1) == expected)
            if text.characterCount != len(expected):
                failures.append("transcript: %d characters, not %d"
                                % (text.characterCount, len(expected)))
            line = text.getTextAtOffset(len("Uploading ") + 2, pyatspi.TEXT_BOUNDARY_LINE_START)
            if line[0].rstrip("\n") != "Uploading " + filing:
                failures.append("transcript: line at offset 12 is %r" % (line[0],))
            frame = find(app, "frame")
            failures += ["main window: " + b for b in unnamed_controls(frame)]

            # The windows the menus open, through the menu items' actions as a
            # reader's user opens them; each closed again by its Close button.
            for item, title in (("Filing History...", "Filing History"),
                                ("About...", None)):
                if find(frame, "menu item", item) is None:
                    failures.append("main window: no menu item %r" % item)
                    continue
                # The About box is modal: the program answers the action once
                # the box has closed, so another process waits for that answer.
                pressing = subprocess.Popen([sys.executable, __file__, "--press", item])
                window = wait_for(
                    "the window of %s" % item,
                    lambda: next((acc for acc, role, name, showing, _ in walk(app)
                                  if role == "dialog" and showing and
                                  (name == title if title else name.startswith("MVload ("))),
                                 None))
                failures += ["%s: %s" % (window.name, b) for b in unnamed_controls(window)]
                close = find(window, "push button", "Close")
                if close is None:
                    failures.append("%s: no Close button" % window.name)
                    continue
                close.queryAction().doAction(0)
                wait_for("%s to close" % window.name,
                         lambda: not window.getState().contains(pyatspi.STATE_SHOWING))
                if pressing.wait(DEADLINE_S) != 0:
                    failures.append("%s: the menu item's action failed" % item)
        finally:
            if client is not None:
                client.terminate()
                try:
                    client.wait(10)
                except subprocess.TimeoutExpired:
                    client.kill()
                    client.wait()
            session.close()
    for f in failures:
        print("FAIL: " + f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
