# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
"""GnuPG as the kit's OpenPGP engine: a private home per party, and the few
operations the protocol needs (keys, certifications with a notation,
encryption, decryption, cleartext signatures)."""

import os
import re
import subprocess
import tempfile


class GnuPGError(Exception):
    pass


class GnuPG:
    def __init__(self, home=None):
        self.home = home or tempfile.mkdtemp(prefix="kit-gnupg-")
        os.makedirs(self.home, mode=0o700, exist_ok=True)
        os.chmod(self.home, 0o700)

    def run(self, *args, data=None, check=True):
        argv = ["gpg", "--homedir", self.home, "--batch", "--yes", "--no-tty",
                "--pinentry-mode", "loopback", "--passphrase", "", "--status-fd", "2",
                "--trust-model", "always"] + list(args)
        done = subprocess.run(argv, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if check and done.returncode != 0:
            raise GnuPGError(f"gpg {' '.join(args)}: {done.stderr.decode(errors='replace')}")
        return done

    # Keys -----------------------------------------------------------------

    def generate(self, user_id, algo="future-default", usage="default"):
        self.run("--quick-gen-key", user_id, algo, usage, "never")
        return self.fingerprint(user_id)

    def fingerprint(self, user_id):
        out = self.run("--list-keys", "--with-colons", "=" + user_id).stdout.decode()
        for line in out.splitlines():
            if line.startswith("fpr:"):
                return line.split(":")[9]
        raise GnuPGError(f"no key for {user_id}")

    def import_keys(self, data):
        return self.run("--import", data=data)

    def export(self, fingerprint):
        return self.run("--armor", "--export", fingerprint).stdout

    def certify(self, signer, target, user_id, notation=None):
        args = ["-u", signer]
        if notation:
            args += ["--cert-notation", notation]
        self.run(*args, "--quick-sign-key", target, user_id)

    # What a key block holds --------------------------------------------------

    def check_sigs(self, which=None):
        """The colon listing of --check-sigs (of every key, or of `which`):
        records as lists of fields."""
        args = ["--check-sigs", "--with-colons"] + ([which] if which else [])
        out = self.run(*args, check=False).stdout.decode()
        return [line.split(":") for line in out.splitlines()]

    def notations(self, armored_key):
        """(issuer fingerprint, notation text) of every signature in the block."""
        out = self.run("--list-packets", data=armored_key, check=False).stdout.decode(
            errors="replace")
        found, issuer = [], None
        for line in out.splitlines():
            if line.startswith(":signature packet:"):
                issuer = None
            m = re.search(r"issuer fpr v4 ([0-9A-F]{40})", line)
            if m:
                issuer = m.group(1)
            m = re.search(r"\(notation: (.*)\)$", line)
            if m:
                found.append((issuer, m.group(1)))
        return found

    # Messages ----------------------------------------------------------------

    def encrypt(self, data, recipient, armor=True, hidden=False, extra=()):
        args = ["--encrypt", "--hidden-recipient" if hidden else "--recipient", recipient]
        if armor:
            args.insert(0, "--armor")
        return self.run(*args, *extra, data=data).stdout

    def decrypt(self, data):
        """Plain text and the status lines (VALIDSIG and the like)."""
        done = self.run("--decrypt", data=data, check=False)
        return done.returncode, done.stdout, done.stderr.decode(errors="replace")

    def sign_encrypt(self, data, signer, recipient, armor=True):
        args = ["-u", signer, "--sign", "--encrypt", "--recipient", recipient]
        if armor:
            args.insert(0, "--armor")
        return self.run(*args, data=data).stdout

    def clearsign(self, text, signer):
        return self.run("-u", signer, "--digest-algo", "SHA256", "--clearsign", data=text).stdout

    def verify_clearsigned(self, data):
        """(signer fingerprint or None, signed text)."""
        done = self.run("--decrypt", data=data, check=False)
        status = done.stderr.decode(errors="replace")
        m = re.search(r"\[GNUPG:\] VALIDSIG ([0-9A-F]{40}) .* ([0-9A-F]{40})$", status, re.M)
        if done.returncode != 0 or not m:
            return None, done.stdout
        return m.group(2), done.stdout
