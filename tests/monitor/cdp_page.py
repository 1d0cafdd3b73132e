#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""Loads a page in headless Chromium with JavaScript off, through the
DevTools protocol over a pipe (--remote-debugging-pipe: commands on fd 3,
answers on fd 4, each JSON message ended by a NUL byte). Writes a PNG
screenshot and prints the document as the browser built it.

usage: cdp_page.py CHROMIUM PROFILE_DIR URL SCREENSHOT.png
"""
import base64
import fcntl
import json
import os
import select
import subprocess
import sys
import time

DEADLINE = time.monotonic() + 60


class Browser:
    def __init__(self, program, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire_fds():
            # Moved out of the way first, so that neither lands on the other.
            high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        args = [program, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--window-size=1280,1400", "--user-data-dir=" + profile,
                "--remote-debugging-pipe"]
        # Chromium's sandbox refuses to run as root.
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        self.process = subprocess.Popen(args + ["about:blank"], preexec_fn=wire_fds,
                                        pass_fds=(3, 4), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def read_message(self):
        while b"\0" not in self.buffer:
            left = DEADLINE - time.monotonic()
            if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                raise SystemExit("cdp_page: no answer from Chromium within 60 s")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise SystemExit("cdp_page: Chromium closed its pipe")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.read_message()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise SystemExit("cdp_page: %s: %s" % (method, answer["error"]))
                return answer["result"]
            self.events.append(answer)

    def wait_event(self, method):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self.read_message())

    def close(self):
        try:
            self.call("Browser.close")
        except (SystemExit, OSError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    program, profile, url, screenshot = sys.argv[1:5]
    browser = Browser(program, profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.call("Emulation.setScriptExecutionDisabled", {"value": True}, session)
        browser.call("Page.enable", {}, session)
        navigated = browser.call("Page.navigate", {"url": url}, session)
        if "errorText" in navigated:
            raise SystemExit("cdp_page: " + navigated["errorText"])
        browser.wait_event("Page.loadEventFired")
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session)
        with open(screenshot, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        root = browser.call("DOM.getDocument", {"depth": -1}, session)["root"]
        html = browser.call("DOM.getOuterHTML", {"nodeId": root["nodeId"]}, session)
        sys.stdout.write(html["outerHTML"])
    finally:
        browser.close()


if __name__ == "__main__":
    main()
