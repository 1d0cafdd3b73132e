#!/usr/bin/env bash
# Keys for the hostile-service tests, made from the committed keys of
# make_keys.sh (run this after it) in a private GNUPGHOME:
#   untrusted-service.asc    a "Test-Filing-Service" key certified only by
#                            "Other Certification Authority", a key no one trusts
#   authority-in-block.asc   service.asc and authority.asc in one armoured block
set -euo pipefail
cd "$(dirname "$0")"

home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
g() { gpg --homedir "$home" --batch --yes --quiet --pinentry-mode loopback --passphrase '' "$@"; }

g --quick-gen-key "Other Certification Authority" ed25519 sign never
g --quick-gen-key "Test-Filing-Service" ed25519 sign never
rogue=$(g --with-colons --list-keys "=Test-Filing-Service" | awk -F: '/^fpr/ {print $10; exit}')
g --quick-add-key "$rogue" cv25519 encr never
g --default-key "Other Certification Authority" --quick-sign-key "$rogue" "Test-Filing-Service" >/dev/null
g --armor --export "$rogue" >untrusted-service.asc

{ g --dearmor <service.asc; g --dearmor <authority.asc; } >"$home/both.gpg"
g --enarmor <"$home/both.gpg" | sed 's/ARMORED FILE/PUBLIC KEY BLOCK/; /^Comment:/d' >authority-in-block.asc
