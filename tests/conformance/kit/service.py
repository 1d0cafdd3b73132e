# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""An independent filing service of the base protocol, written from
doc/protocol.md alone: no features, no receipts; it answers each upload with
a verdict line it is given and may keep the line up afterwards, as services
of other vendors do. Over TCP/IP or as a modem on a pseudo-terminal."""

import os
import pty
import socket
import termios
import threading
import time
import tty

from .gnupg import GnuPG
from .wire import END_MARKER, Closed, TimedOut, Wire, with_crlf

USER_ID = "KIT-SERVICE"


class Keys:
    """An authority and a service key certified by it, without any notation:
    a service that announces nothing."""

    def __init__(self, folder):
        self.gpg = GnuPG(os.path.join(folder, "gnupg"))
        self.authority = self.gpg.generate("KIT-AUTHORITY", "ed25519", "cert")
        self.fingerprint = self.gpg.generate(USER_ID)
        self.gpg.certify(self.authority, self.fingerprint, USER_ID)
        self.trust_file = os.path.join(folder, "trusted-keys.asc")
        with open(self.trust_file, "wb") as f:
            f.write(self.gpg.export(self.authority))
        self.key_block = with_crlf(self.gpg.export(self.fingerprint))


class Conversation:
    """What one conversation saw, for the test to look at."""

    def __init__(self):
        self.header = {}
        self.filing = None
        self.verdict_sent_at = None
        self.client_gone_at = None
        self.error = None


class BaseService:
    def __init__(self, keys, agency, verdict, keep_line_for=0.0):
        self.keys = keys
        self.agency = agency
        self.verdict = verdict
        self.keep_line_for = keep_line_for
        self.conversations = []

    def opening(self, wire):
        wire.send(f"KESTRANE: {USER_ID}\r\n".encode())
        wire.send(f"Entity: OTHER-AGENCY\r\nEntity: {self.agency}\r\n\r\n".encode())
        wire.send(self.keys.key_block)

    def converse(self, wire):
        seen = Conversation()
        self.conversations.append(seen)
        try:
            self.opening(wire)
            request = wire.read_until(END_MARKER, timeout=60)
            status, plain, _ = self.keys.gpg.decrypt(request)
            if status != 0:
                wire.send(b"REFUSED: the request cannot be decrypted\r\n")
                return seen
            head, _, body = plain.partition(b"\r\n\r\n")
            for line in head.split(b"\r\n"):
                name, sep, value = line.decode(errors="replace").partition(": ")
                seen.header[name] = value if sep else None
            seen.filing = body[:-2] if body.endswith(b"\r\n") else body
            wire.send(b"\r\n" + self.verdict.encode() + b"\r\n")
            seen.verdict_sent_at = time.monotonic()
            # The base protocol lets a service keep the line up: the client
            # must not wait for it.
            try:
                wire.read_rest(timeout=self.keep_line_for)
            except TimedOut:
                return seen
            seen.client_gone_at = time.monotonic()
        except (Closed, TimedOut, OSError) as e:
            seen.error = str(e)
            if seen.verdict_sent_at and seen.client_gone_at is None:
                seen.client_gone_at = time.monotonic()
        return seen


def serve_tcp(service, count=1):
    """Listens on a free loopback port and serves `count` conversations on a thread."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def run():
        for _ in range(count):
            conn, _ = listener.accept()
            with conn:
                service.converse(Wire.of_socket(conn))
        listener.close()

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return listener.getsockname()[1], thread


def serve_modem(service, link_path):
    """A modem on a pseudo-terminal: the client's side is linked at
    `link_path`; the dial is answered CONNECT and then the protocol runs."""
    master, slave = pty.openpty()
    tty.setraw(master)
    name = os.ttyname(slave)
    if os.path.lexists(link_path):
        os.unlink(link_path)
    os.symlink(name, link_path)

    def run():
        wire = Wire(master)
        try:
            dial = b""
            while not dial.endswith(b"\r"):
                dial += wire.read_until(b"\r", timeout=60) + b"\r"
            wire.send(dial + b"\n\r\nCONNECT 9600\r\n")
            os.close(slave)  # the client holds its own descriptor now
            service.converse(wire)
        except (Closed, TimedOut, OSError) as e:
            service.conversations.append(Conversation())
            service.conversations[-1].error = str(e)
        finally:
            os.close(master)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread
