# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""The conformance kit against the project's programs: the kit's client
against kestrane-service, and the library (through the kestrane command
line) against the kit's service of the base protocol, over TCP/IP and over
the modem line on a pseudo-terminal. Run by ctest; see README.md for the
sections of doc/protocol.md each case covers."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from conformance.kit import client, service  # noqa: E402
from conformance.kit.wire import crlf_lines  # noqa: E402

SERVICE = os.environ.get("KESTRANE_SERVICE", "")
CLI = os.environ.get("KESTRANE_CLI", "")
AGENCY = "KIT-AG"
FILER, PASSWORD = "F-1001", "correct horse"


def wait_for_line(path, prefix, process, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith(prefix):
                        return line[len(prefix):].strip()
        if process.poll() is not None:
            break
        time.sleep(0.05)
    raise AssertionError(f"waited for a line starting {prefix!r} in {path}")


class ReferenceService(unittest.TestCase):
    """kestrane-service as the kit's client meets it."""

    modem = False

    @classmethod
    def store(cls):
        """What init is told about the store: nothing, the folder store."""
        return []

    @classmethod
    def setUpClass(cls):
        store = cls.store()
        cls.root = tempfile.mkdtemp(prefix="kit-reference-")
        cls.folder = os.path.join(cls.root, "service")
        run = lambda *a, **kw: subprocess.run([SERVICE, *a], check=True, capture_output=True,
                                              **kw)
        run("init", cls.folder, "--agency", AGENCY, *store)
        run("add-filer", cls.folder, FILER, input=(PASSWORD + "\n").encode())
        cls.trust_file = os.path.join(cls.folder, "trusted-keys.asc")
        out = os.path.join(cls.root, "serve.out")
        args = [SERVICE, "serve", cls.folder, "--log", os.path.join(cls.root, "service.log")]
        if cls.modem:
            cls.link = os.path.join(cls.root, "modem")
            args += ["--modem", cls.link]
        else:
            args += ["--listen", "127.0.0.1:0"]
        with open(out, "wb") as sink:
            cls.process = subprocess.Popen(args, stdout=sink, stderr=subprocess.STDOUT)
        if cls.modem:
            deadline = time.monotonic() + 30
            while not os.path.exists(cls.link) and time.monotonic() < deadline:
                time.sleep(0.05)
            assert os.path.exists(cls.link), "the service made no modem line"
        else:
            cls.host, _, port = wait_for_line(out, "listening on ", cls.process).rpartition(":")
            cls.port = int(port)

    @classmethod
    def tearDownClass(cls):
        cls.process.terminate()
        cls.process.wait(timeout=40)
        shutil.rmtree(cls.root, ignore_errors=True)

    def line(self):
        if self.modem:
            return client.dial(self.link)
        return client.connect_tcp(self.host, self.port)

    def upload(self, filing, **kw):
        return client.upload(self.line(), self.trust_file, AGENCY, FILER, PASSWORD, filing, **kw)

    # Sections 4-6, 7.2, 7.5, 7.6, 8, 9, 10.
    def test_an_upload_is_accepted_with_a_receipt_bound_to_its_request(self):
        filing = b"Q4 2026\nTOTAL 100\n" + os.urandom(8).hex().encode() + b"\n"
        r = self.upload(filing)
        self.assertEqual(r.reading, "accepted", r.verdict)
        self.assertTrue({"receipts", "request-id"} <= r.features, r.features)
        self.assertTrue(r.confirmed, r.receipt)
        f = r.receipt_fields
        self.assertEqual(f["Service"], "KESTRANE-SERVICE")
        self.assertEqual(f["RequestID"], r.request_id)
        self.assertEqual(f["Filer-MD5"], hashlib.md5(filing).hexdigest())
        self.assertIn("Digests", f)
        # Section 10: a repeat gets the first receipt, bound to the new request.
        again = self.upload(filing)
        self.assertTrue(again.confirmed, again.receipt)
        self.assertEqual(again.receipt_fields["Receipt"], f["Receipt"])
        self.assertNotEqual(again.request_id, r.request_id)

    # Sections 7.4-7.6, 8 and 12: each refusal with its text.
    def test_requests_outside_the_profile_are_refused_with_their_reason(self):
        filing = b"one line " + os.urandom(4).hex().encode() + b"\n"
        cases = [
            ("not armoured", dict(armor=False), "REFUSED: the request is not ASCII-armoured"),
            ("no closing empty line", dict(body=crlf_lines(filing)),
             "REFUSED: the request's body lacks its closing empty line"),
            ("a repeated header name", dict(extra_header=[("FilerID", FILER)]),
             "REFUSED: request header repeats FilerID"),
            ("a malformed RequestID", dict(extra_header=[("RequestID", "xyz")]),
             "REFUSED: "),
            ("a cipher with 64-bit blocks", dict(extra=("--cipher-algo", "3DES")),
             "REFUSED: the request uses a cipher with 64-bit blocks"),
        ]
        for name, kw, verdict in cases:
            with self.subTest(name):
                r = self.upload(filing, **kw)
                self.assertEqual(r.reading, "refused", r.verdict)
                self.assertTrue(r.verdict.startswith(verdict), r.verdict)

    # Section 8: a service opens a request to a hidden recipient with its own
    # keys, and answers it as any other.
    def test_a_request_to_a_hidden_recipient_is_accepted(self):
        filing = b"hidden " + os.urandom(4).hex().encode() + b"\n"
        r = self.upload(filing, extra=("--throw-keyids",))
        self.assertEqual(r.reading, "accepted", r.verdict)
        self.assertTrue(r.confirmed, r.receipt)
        self.assertEqual(r.receipt_fields["Filer-MD5"], hashlib.md5(filing).hexdigest())

    # Sections 7.3, 7.7, 11: a download with its signed download receipt.
    def test_a_download_comes_with_a_receipt_and_is_signed(self):
        content = b"notice for the filer\r\n" + os.urandom(16).hex().encode()
        published = os.path.join(self.root, "notice.txt")
        with open(published, "wb") as f:
            f.write(content)
        subprocess.run([SERVICE, "publish", self.folder, published, "--filer", FILER],
                       check=True, capture_output=True)
        r = client.download(self.line(), self.trust_file, AGENCY, FILER, PASSWORD, "notice.txt",
                            binary=not self.modem)
        self.assertEqual(r.answer, "OK")
        self.assertTrue(r.installed, r.receipt_fields)
        self.assertEqual(r.content, content)
        missing = client.download(self.line(), self.trust_file, AGENCY, FILER, PASSWORD,
                                  "no-such.txt", binary=not self.modem)
        self.assertEqual(missing.answer, "REFUSED: no such file")


class ReferenceServiceOverTheModem(ReferenceService):
    modem = True


class ReferenceServiceOnPostgreSQL(ReferenceService):
    """The same cases with the service's state in PostgreSQL: a database of
    its own on the server the test run started (KESTRANE_TEST_PG_STATE)."""

    @classmethod
    def store(cls):
        env = {}
        state = os.environ.get("KESTRANE_TEST_PG_STATE", "")
        if state and os.path.exists(os.path.join(state, "env")):
            with open(os.path.join(state, "env"), encoding="utf-8") as f:
                env = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        if "socket" not in env:
            why = env.get("skip", "no PostgreSQL server for the run (KESTRANE_TEST_PG_STATE)")
            if os.environ.get("CI"):
                raise AssertionError("PostgreSQL is needed in CI: " + why)
            raise unittest.SkipTest(why)
        db = "kit_%d" % os.getpid()
        uri = lambda name: "postgresql:///%s?host=%s&user=%s" % (name, env["socket"], env["user"])
        psql = os.path.join(env.get("bin", "/usr/lib/postgresql/15/bin"), "psql")
        for sql in ("DROP DATABASE IF EXISTS %s WITH (FORCE)" % db, "CREATE DATABASE %s" % db):
            subprocess.run([psql, "-XAtq", uri("postgres"), "-c", sql], check=True,
                           capture_output=True)
        return ["--store", uri(db)]


class LibraryAgainstTheBaseProtocol(unittest.TestCase):
    """The library, through kestrane, against a service of the base protocol
    that announces nothing and sends no receipt."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kit-base-")
        cls.keys = service.Keys(cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def kestrane(self, home, *args, stdin=PASSWORD + "\n", timeout=180):
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_CONFIG_HOME": home + "/config",
               "XDG_DATA_HOME": home + "/data", "TMPDIR": home, "LANG": "C.UTF-8",
               "KESTRANE_HOME": home + "/rings", "KESTRANE_PASSPHRASE": "kit pass phrase",
               "KESTRANE_TRUSTED_KEYS": self.keys.trust_file,
               "KESTRANE_COM1": os.path.join(home, "modem")}
        return subprocess.run([CLI, *args], input=stdin.encode(), env=env,
                              capture_output=True, timeout=timeout)

    def fresh_home(self):
        return tempfile.mkdtemp(dir=self.root)

    def journal_state(self, home):
        listed = json.loads(self.kestrane(home, "history", "--json", stdin="").stdout)
        return listed["transfers"][0]["state"]

    # Sections 9 and 14: the verdict read by its grammar.
    def test_the_verdict_decides_by_its_grammar(self):
        cases = [
            ("Filing ACCEPTED receipt 4711", 0, "accepted"),
            ("ACCEPTED 20261218T000000Z-deadbeef-0", 0, "accepted"),
            ("REFUSED: filing NOT ACCEPTED, fix line 3", 1, "refused"),
            ("REJECTED (ACCEPTED list full)", 1, "refused"),
            ("Error: ACCEPTED queue down", 1, "refused"),
            ("%$#@ garbage", 3, "unknown"),
        ]
        for verdict, status, state in cases:
            with self.subTest(verdict):
                home = self.fresh_home()
                filing = os.path.join(home, "q4.pdp")
                with open(filing, "wb") as f:
                    f.write(b"Q4 2026\nTOTAL 100")
                kit = service.BaseService(self.keys, AGENCY, verdict)
                port, thread = service.serve_tcp(kit)
                r = self.kestrane(home, "upload", filing, "--method", "tcp", "--host",
                                  f"127.0.0.1:{port}", "--agency", AGENCY, "--filer-id", FILER,
                                  "--password-stdin")
                thread.join(timeout=60)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertEqual(self.journal_state(home), state)
                seen = kit.conversations[0]
                # Section 7: the header a base-protocol service gets; no RequestID
                # for a service that did not announce it.
                self.assertEqual(seen.header.get("Entity"), AGENCY)
                self.assertEqual(seen.header.get("FilerID"), FILER)
                self.assertEqual(seen.header.get("FilerPassword"), PASSWORD)
                self.assertNotIn("RequestID", seen.header)
                self.assertEqual(seen.filing, b"Q4 2026\r\nTOTAL 100\r\n")

    # Sections 3.2, 9 and 15.2: over the modem, the client hangs up after the
    # verdict of a service that keeps the line up, and waits for nothing.
    def test_over_the_modem_the_client_hangs_up_after_the_verdict(self):
        home = self.fresh_home()
        filing = os.path.join(home, "big.pdp")
        with open(filing, "wb") as f:
            for i in range(1600):
                f.write(b"%05d " % i + b"x" * 58 + b"\n")  # about 100 KB
        kit = service.BaseService(self.keys, AGENCY, "Filing ACCEPTED receipt 4711",
                                  keep_line_for=150.0)
        thread = service.serve_modem(kit, os.path.join(home, "modem"))
        r = self.kestrane(home, "upload", filing, "--method", "dialup", "--com", "1", "--phone",
                          "5551234", "--agency", AGENCY, "--filer-id", FILER, "--password-stdin",
                          "--timeout", "120")
        thread.join(timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        seen = kit.conversations[0]
        self.assertIsNotNone(seen.verdict_sent_at, seen.error)
        # The service never hung up: the client did, long before any time limit.
        self.assertIsNotNone(seen.client_gone_at, "the client kept the line up")
        waited = seen.client_gone_at - seen.verdict_sent_at
        print(f"modem: the client hung up {waited:.2f} s after the verdict", file=sys.stderr)
        self.assertLess(waited, 60.0)
        self.assertEqual(len(seen.filing), os.path.getsize(filing) + 1600)


if __name__ == "__main__":
    unittest.main()
