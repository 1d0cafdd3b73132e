#!/usr/bin/env bash
# Keys for the trust tests: withdrawn trust and identities that must not be
# taken from the network. Made with GnuPG in a private GNUPGHOME (run after
# make_keys.sh; the committed keys there are left as they are). Everything
# here hangs off a second authority, "Second Certification Authority", whose
# secret key exists only while this script runs; a test that trusts it puts
# second-authority.asc into its trust file. Keys are made at a fixed time in
# the past, so that every signature is older than any test run.
#   second-authority.asc        the second authority
#   second-service.asc          "Test-Filing-Service", certified by it
#   second-service-secret.asc   its secret key (the tests play a re-keyed service)
#   revoked-certification.asc   second-service.asc after the authority revoked its certification
#   revoked-authority.asc       the second authority, revoked by itself
#   expired-authority.asc       "Expired Certification Authority", expired in 2020
#   expired-authority-service.asc  "Test-Filing-Service" certified by the expired authority
#                                  while it was valid
#   expired-service.asc         "Test-Filing-Service" certified by the second authority, the
#                               service key itself expired in 2020
#   revoked-service.asc         "Test-Filing-Service" certified by the second authority, the
#                               service key revoked by itself
#   filer-stranger.asc          a stranger's key named "UPZNMDC4" (the default local user id)
#   filer-certified.asc         a key named "UPZNMDC4" that the second authority certified
#   other-certified.asc         "Other-Filing-Service", certified by the second authority
set -euo pipefail
cd "$(dirname "$0")"

home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
at=20200101T000000
g() {
    gpg --homedir "$home" --batch --yes --quiet --pinentry-mode loopback --passphrase '' \
        --faked-system-time "$at" "$@"
}
fpr_of() { g --with-colons --list-keys "$1" | awk -F: '/^fpr/ {print $10; exit}'; }

make_key() { # user id, expiry -> prints the fingerprint of the new primary key
    g --quick-gen-key "$1" ed25519 sign "$2"
    local fpr
    fpr=$(g --with-colons --list-keys "=$1" | awk -F: '/^pub/ {p = 1} p && /^fpr/ {f = $10} END {print f}')
    g --quick-add-key "$fpr" cv25519 encr "$2"
    echo "$fpr"
}
certify() { # certifier, key, user id
    g --default-key "$1" --quick-sign-key "$2" "$3" >/dev/null
}
revoke_key() { # fingerprint: imports the revocation GnuPG made with the key
    sed 's/^:-----/-----/' "$home/openpgp-revocs.d/$1.rev" | g --import
}

# Everything is made on 1 January 2020; the keys that expire do so a day later.
at=20200101T000000
expired_authority=$(make_key "Expired Certification Authority" 1d)
expired_authority_service=$(make_key "Test-Filing-Service" never)
certify "$expired_authority" "$expired_authority_service" "Test-Filing-Service"
g --armor --export "$expired_authority" >expired-authority.asc
g --armor --export "$expired_authority_service" >expired-authority-service.asc

authority=$(make_key "Second Certification Authority" never)
expired_service=$(make_key "Test-Filing-Service" 1d)
certify "$authority" "$expired_service" "Test-Filing-Service"
g --armor --export "$expired_service" >expired-service.asc

service=$(make_key "Test-Filing-Service" never)
certify "$authority" "$service" "Test-Filing-Service"
g --armor --export "$authority" >second-authority.asc
g --armor --export "$service" >second-service.asc
g --armor --export-secret-keys "$service" >second-service-secret.asc

filer=$(make_key "UPZNMDC4" never)
g --armor --export "$filer" >filer-stranger.asc
certify "$authority" "$filer" "UPZNMDC4"
g --armor --export "$filer" >filer-certified.asc

other=$(make_key "Other-Filing-Service" never)
certify "$authority" "$other" "Other-Filing-Service"
g --armor --export "$other" >other-certified.asc

revoked_service=$(make_key "Test-Filing-Service" never)
certify "$authority" "$revoked_service" "Test-Filing-Service"

# The withdrawals come a day later, so that they postdate what they withdraw.
at=20200102T000000
revoke_key "$revoked_service"
g --armor --export "$revoked_service" >revoked-service.asc

g --default-key "$authority" --quick-revoke-sig "$service" "$authority" "Test-Filing-Service"
g --armor --export "$service" >revoked-certification.asc

revoke_key "$authority"
g --armor --export "$authority" >revoked-authority.asc
