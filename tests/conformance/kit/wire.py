# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""Bytes and lines on a connection (a TCP socket or a serial line's file
descriptor), with deadlines, as section 2 of doc/protocol.md has them."""

import os
import select
import time

MAX_LINE = 32766
END_MARKER = b"\x1a\n"


class Closed(Exception):
    """The other side ended the connection (or hung up the line)."""


class TimedOut(Exception):
    pass


class Wire:
    def __init__(self, fd, sock=None):
        self.fd = fd
        self.sock = sock  # kept alive with the descriptor
        self.pending = b""

    @classmethod
    def of_socket(cls, sock):
        return cls(sock.fileno(), sock)

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimedOut("no bytes before the deadline")
        ready, _, _ = select.select([self.fd], [], [], left)
        if not ready:
            raise TimedOut("no bytes before the deadline")
        try:
            chunk = os.read(self.fd, 65536)
        except OSError as e:  # EIO: the other end of a pseudo-terminal closed
            raise Closed(str(e)) from e
        if not chunk:
            raise Closed("end of stream")
        self.pending += chunk

    def read_line(self, timeout=30.0):
        """A line without its line end: LF ends it, every CR is dropped."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending[: MAX_LINE + 2]:
            if len(self.pending) > MAX_LINE + 1:
                line, self.pending = self.pending[: MAX_LINE + 1], self.pending[MAX_LINE + 1:]
                return line.replace(b"\r", b"")
            self._fill(deadline)
        at = self.pending.index(b"\n")
        line, self.pending = self.pending[:at], self.pending[at + 1:]
        return line.replace(b"\r", b"")

    def read_until(self, marker, timeout=60.0, limit=512 * 1024 * 1024):
        deadline = time.monotonic() + timeout
        while marker not in self.pending:
            if len(self.pending) > limit:
                raise ValueError("no end marker within the limit")
            self._fill(deadline)
        at = self.pending.index(marker)
        data, self.pending = self.pending[:at], self.pending[at + len(marker):]
        return data

    def read_rest(self, timeout=60.0):
        deadline = time.monotonic() + timeout
        try:
            while True:
                self._fill(deadline)
        except Closed:
            pass
        data, self.pending = self.pending, b""
        return data

    def send(self, data):
        view = memoryview(data)
        while view:
            _, ready, _ = select.select([], [self.fd], [], 30.0)
            if not ready:
                raise TimedOut("the other side takes no bytes")
            written = os.write(self.fd, view)
            view = view[written:]


def tokens(line):
    return [t for t in line.split(b" ") if t]


def words(line):
    """Maximal runs of ASCII letters and digits (section 9)."""
    out, word = [], b""
    for byte in line:
        c = bytes([byte])
        if c.isalnum() and byte < 0x80:
            word += c
        else:
            if word:
                out.append(word.decode())
            word = b""
    if word:
        out.append(word.decode())
    return out


REFUSAL_WORDS = {"REFUSED", "REJECTED", "DENIED", "ERROR", "FAILED", "FAILURE", "INVALID"}


def read_verdict(line, yes="ACCEPTED"):
    """'accepted', 'refused' or 'not understood', by the grammar of section 9."""
    ws = words(line)
    for i, w in enumerate(ws):
        if w.upper() in REFUSAL_WORDS:
            return "refused"
        if w == yes and i > 0 and ws[i - 1].upper() in ("NOT", "NO"):
            return "refused"
    return "accepted" if yes in ws else "not understood"


def crlf_lines(data):
    """The filing's lines as a client sends them (section 7.6): LF, CR LF and a
    lone CR each end a line, every line goes out with CR LF, and a line longer
    than 32,766 characters goes out as several."""
    text = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    if text.endswith(b"\n"):
        text = text[:-1]
    if not text and not data:
        return b""
    out = b""
    for line in text.split(b"\n"):
        while len(line) > MAX_LINE:
            out += line[:MAX_LINE] + b"\r\n"
            line = line[MAX_LINE:]
        out += line + b"\r\n"
    return out


def with_crlf(armoured):
    """GnuPG's armour with every line ended by CR LF, as the protocol sends it."""
    return armoured.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
