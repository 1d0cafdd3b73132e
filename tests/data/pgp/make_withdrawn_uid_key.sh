#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# A key whose user id its owner withdrew, made from the committed
# second-service-secret.asc (run after make_trust_keys.sh) in a private
# GNUPGHOME:
#   revoked-user-id.asc   second-service.asc after the service revoked its
#                         "Test-Filing-Service" user id; the second authority's
#                         certification of that user id is still on it, and
#                         the key itself is neither revoked nor expired
# GnuPG does not revoke a key's last user id, so a second one is added first
# and left out of the export.
set -euo pipefail
cd "$(dirname "$0")"

home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
g() {
    gpg --homedir "$home" --batch --yes --quiet --pinentry-mode loopback --passphrase '' \
        --faked-system-time 20200103T000000 "$@"
}

g --import second-service-secret.asc
fpr=$(g --with-colons --list-keys "=Test-Filing-Service" | awk -F: '/^fpr/ {print $10; exit}')
g --quick-add-uid "$fpr" "Retired-Filing-Service"
g --quick-revoke-uid "$fpr" "Test-Filing-Service"
g --armor --export-filter keep-uid="uid = Test-Filing-Service" --export "$fpr" >revoked-user-id.asc
