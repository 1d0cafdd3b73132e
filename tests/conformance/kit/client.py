# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""An independent filing client, written from doc/protocol.md alone: the
opening (section 4), the key proof (5), features (6), requests (7, 8),
verdicts (9), receipts (10) and download answers (11)."""

import hashlib
import os
import re
import secrets
import socket
import termios
import tty

from .gnupg import GnuPG
from .wire import END_MARKER, Wire, crlf_lines, read_verdict, tokens, with_crlf

FEATURE_NOTATION = "features@kestrane.invalid"


class Refused(Exception):
    """The client refuses the service: nothing was sent."""


def connect_tcp(host, port):
    return Wire.of_socket(socket.create_connection((host, port), timeout=30))


def dial(device, number="5551234"):
    """Opens the serial line and talks the Hayes dialogue up to CONNECT (3.2)."""
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[2] |= termios.CLOCAL
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    wire = Wire(fd)
    wire.send(b"ATDT" + number.encode() + b"\r")
    while True:
        line = wire.read_line().strip()
        if b"CONNECT" in line:
            return wire
        if line in (b"RING", b"NO CARRIER", b"ERROR", b"NO DIALTONE", b"BUSY", b"NO ANSWER",
                    b"login", b"TIMEOUT"):
            raise Refused("the call failed: " + line.decode())


def armoured_block(wire, limit=None):
    """Lines from the first that begins with "-----" up to and including the
    next such line (sections 4 and 11), joined with CR LF."""
    line = wire.read_line()
    while not line.startswith(b"-----"):
        line = wire.read_line()
    block = [line]
    while True:
        line = wire.read_line()
        block.append(line)
        if line.startswith(b"-----"):
            return b"\r\n".join(block)
        if limit is not None and sum(len(b) for b in block) > limit:
            raise Refused("armoured block larger than %d bytes" % limit)


class Opening:
    """What the service said before the request, and what the proof found."""

    def __init__(self, user_id, key_block, fingerprint, features):
        self.user_id = user_id
        self.key_block = key_block
        self.fingerprint = fingerprint
        self.features = features


def read_opening(wire, agency):
    user_id = None
    while user_id is None:
        t = tokens(wire.read_line())
        if len(t) >= 2 and t[0] == b"KESTRANE:":
            user_id = t[1].decode()
    while True:
        t = tokens(wire.read_line())
        if len(t) >= 2 and t[0] == b"Entity:":
            if t[1].decode() == agency:
                break
            continue
        raise Refused("Unable to identify agency")
    return user_id, armoured_block(wire, limit=1024 * 1024) + b"\r\n"


def prove(user_id, key_block, trust_file):
    """Section 5 in a private GnuPG home: the service key's user id is
    certified, now, by a trusted authority. Returns (fingerprint, features)."""
    gpg = GnuPG()
    with open(trust_file, "rb") as f:
        gpg.import_keys(f.read())
    authorities = set()
    for rec in gpg.check_sigs():
        if rec[0] == "fpr":
            authorities.add(rec[9])
    gpg.import_keys(key_block)
    fingerprint, certified, usable, in_uid = None, False, False, False
    for rec in gpg.check_sigs("=" + user_id):
        if rec[0] == "pub":
            usable = rec[1] not in ("r", "e", "i", "d") and "E" in rec[11]
            fingerprint = None
        elif rec[0] == "fpr" and fingerprint is None:
            fingerprint = rec[9]
        elif rec[0] == "uid":
            in_uid = rec[9] == user_id and rec[1] not in ("r", "e")
        elif rec[0] == "sig" and in_uid and rec[1] == "!" and rec[12] in authorities:
            certified = rec[12] != fingerprint
    if not fingerprint or fingerprint in authorities:
        raise Refused("no key for the greeting's user id")
    if not usable:
        raise Refused("the service key is revoked, expired or cannot encrypt")
    if not certified:
        raise Refused("the service key is not certified by a trusted authority")
    features = set()
    for issuer, notation in gpg.notations(key_block):
        name, _, value = notation.partition("=")
        if issuer in authorities and name == FEATURE_NOTATION:
            features = set(value.split())
    return fingerprint, features, gpg


def header(lines):
    return b"".join(f"{name}: {value}\r\n".encode() if value is not None else
                    f"{name}\r\n".encode() for name, value in lines)


def send_request(wire, gpg, fingerprint, plain, armor=True, extra=()):
    message = gpg.encrypt(plain, fingerprint, armor=armor, extra=extra)
    if armor:
        message = with_crlf(message)
    wire.send(message + END_MARKER)


def read_answer_line(wire, timeout=60.0):
    line = wire.read_line(timeout)
    while not line.strip():
        line = wire.read_line(timeout)
    return line


def read_cleartext(wire, timeout=30.0):
    line = wire.read_line(timeout)
    while not line.strip():
        line = wire.read_line(timeout)
    if line != b"-----BEGIN PGP SIGNED MESSAGE-----":
        raise ValueError("no signed text: " + repr(line))
    lines = [line]
    while line != b"-----END PGP SIGNATURE-----":
        line = wire.read_line(timeout)
        lines.append(line)
    return b"\r\n".join(lines) + b"\r\n"


def fields_of(text):
    out = {}
    for line in text.decode().splitlines():
        name, sep, value = line.partition(": ")
        if sep:
            out[name] = value
    return out


class Result:
    def __init__(self, **kw):
        self.__dict__.update(kw)


def upload(wire, trust_file, agency, filer_id, password, filing, md5=True, body=None,
           armor=True, extra=(), extra_header=()):
    """One upload. `body` replaces the body built from `filing` (for requests a
    conforming client would not send)."""
    user_id, block = read_opening(wire, agency)
    fingerprint, features, gpg = prove(user_id, block, trust_file)
    stored = crlf_lines(filing)
    request_id = secrets.token_hex(16) if "request-id" in features else None
    lines = [("Entity", agency), ("FilerID", filer_id), ("FilerPassword", password)]
    if md5:
        lines.append(("MD5", hashlib.md5(filing).hexdigest()))
    lines.append(("UpgradeCheck", "conformance kit"))
    lines += list(extra_header)
    if request_id:
        lines.append(("RequestID", request_id))
    plain = header(lines) + b"\r\n" + (body if body is not None else stored + b"\r\n")
    send_request(wire, gpg, fingerprint, plain, armor=armor, extra=extra)
    verdict = read_answer_line(wire)
    reading = read_verdict(verdict)
    result = Result(verdict=verdict.decode(errors="replace"), reading=reading,
                    features=features, fingerprint=fingerprint, request_id=request_id,
                    receipt=None, receipt_fields=None, confirmed=False)
    if reading != "accepted":
        return result
    if "receipts" not in features:
        result.confirmed = True  # the base protocol: hang up after the verdict
        return result
    t = tokens(verdict)
    receipt_id = t[1].decode() if len(t) >= 2 and t[0] == b"ACCEPTED" else None
    receipt = read_cleartext(wire)
    signer, text = gpg.verify_clearsigned(receipt)
    f = fields_of(text)
    result.receipt, result.receipt_fields = receipt, f
    result.confirmed = (
        signer == fingerprint and f.get("Receipt") == receipt_id and f.get("Agency") == agency
        and f.get("FilerID") == filer_id and f.get("Bytes") == str(len(stored))
        and f.get("SHA-256") == hashlib.sha256(stored).hexdigest()
        and (request_id is None or f.get("RequestID") == request_id))
    return result


def download(wire, trust_file, agency, filer_id, password, name, binary=True):
    user_id, block = read_opening(wire, agency)
    fingerprint, features, gpg = prove(user_id, block, trust_file)
    own = gpg.generate("KIT-FILER")
    request_id = secrets.token_hex(16) if "download-receipts" in features else None
    lines = [("Entity", agency), ("FilerID", filer_id or ""), ("FilerPassword", password or ""),
             ("FileReq", "GET " + name)]
    if binary:
        lines.append(("BinaryDownload", None))
    lines.append(("KeyUser", "KIT-FILER"))
    if request_id:
        lines.append(("RequestID", request_id))
    key = with_crlf(gpg.export(own))
    send_request(wire, gpg, fingerprint, header(lines) + b"\r\n" + key)
    answer = read_answer_line(wire)
    result = Result(answer=answer.decode(errors="replace"),
                    reading=read_verdict(answer, yes="OK"), features=features,
                    content=None, receipt_fields=None, installed=False)
    if result.reading != "accepted":
        return result
    if request_id:
        signer, text = gpg.verify_clearsigned(read_cleartext(wire))
        result.receipt_fields = fields_of(text) if signer == fingerprint else None
    if binary:
        message = wire.read_rest()
    else:
        message = armoured_block(wire).replace(b"\r\n", b"\n") + b"\n"
    status, content, log = gpg.decrypt(message)
    m = re.search(r"\[GNUPG:\] VALIDSIG [0-9A-F]{40} .* ([0-9A-F]{40})$", log, re.M)
    signed = status == 0 and m is not None and m.group(1) == fingerprint
    f = result.receipt_fields
    bound = request_id is None or (
        f is not None and f.get("RequestID") == request_id and f.get("Download") == name
        and f.get("Bytes") == str(len(content))
        and f.get("SHA-256") == hashlib.sha256(content).hexdigest())
    result.content = content
    result.installed = signed and bound
    return result
