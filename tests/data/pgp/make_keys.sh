#!/usr/bin/env bash
# Remakes the committed test keys with GnuPG, in a private GNUPGHOME that is
# removed afterwards (never the user's own). The keys carry no pass phrase and
# no expiry; they exist only for the tests.
#   authority.asc            the test authority "KAMO-ID Certification Authority"
#   service.asc              "Test-Filing-Service", certified by the authority
#   service-secret.asc       its secret key (the tests play the service)
#   other-secret.asc         "Other-Filing-Service", uncertified, with its secret key
#   lookalike-authority.asc  another key with the authority's user id
#   forged-service.asc       service.asc with the authority's certification corrupted
#   lookalike-service.asc    a second "Test-Filing-Service" key certified only by the
#                            look-alike, followed by the look-alike's key (one block)
# The services' user ids are single tokens, as the greeting line carries them.
set -euo pipefail
cd "$(dirname "$0")"

home=$(mktemp -d)
trap 'gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
g() { gpg --homedir "$home" --batch --yes --quiet --pinentry-mode loopback --passphrase '' "$@"; }

make_key() { # user id -> prints the fingerprint of the new primary key
    g --quick-gen-key "$1" ed25519 sign never
    local fpr
    fpr=$(g --with-colons --list-keys "=$1" | awk -F: '/^fpr/ {print $10}' | tail -1)
    g --quick-add-key "$fpr" cv25519 encr never
    echo "$fpr"
}

authority=$(make_key "KAMO-ID Certification Authority")
service=$(make_key "Test-Filing-Service")
other=$(make_key "Other-Filing-Service")
g --default-key "$authority" --quick-sign-key "$service" "Test-Filing-Service" >/dev/null

g --armor --export "$authority" >authority.asc
g --armor --export "$service" >service.asc
g --armor --export-secret-keys "$service" >service-secret.asc
g --armor --export-secret-keys "$other" >other-secret.asc

# The look-alike lives in a keyring of its own, so that its user id does not
# clash with the real authority's while it certifies.
gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true
rm -rf "$home" && home=$(mktemp -d)
lookalike=$(make_key "KAMO-ID Certification Authority")
rogue=$(make_key "Test-Filing-Service")
g --default-key "$lookalike" --quick-sign-key "$rogue" "Test-Filing-Service" >/dev/null
g --armor --export "$lookalike" >lookalike-authority.asc
{ g --armor --export "$rogue"; g --armor --export "$lookalike"; } >lookalike-service.asc

# The certified service key with one bit of the authority's certification
# flipped: the listing must not show a certification that does not verify.
gpgconf --homedir "$home" --kill all >/dev/null 2>&1 || true
g --dearmor <service.asc >"$home/service.gpg"
authority_keyid=$(g --with-colons --show-keys authority.asc | awk -F: '/^pub/ {print $5; exit}')
end=$(g --list-packets "$home/service.gpg" | awk -v id="$authority_keyid" '
    /^# off=/ { split($2, a, "="); off = a[2]; split($5, h, "="); split($6, p, "="); last = off + h[2] + p[2] }
    /:signature packet:/ && index($0, id) { print last; exit }')
perl -e 'my ($file, $at) = @ARGV; open my $f, "+<:raw", $file or die; seek $f, $at, 0;
         read $f, my $b, 1; seek $f, $at, 0; print $f chr(ord($b) ^ 1); close $f' \
    "$home/service.gpg" "$((end - 2))"
g --enarmor <"$home/service.gpg" | sed 's/ARMORED FILE/PUBLIC KEY BLOCK/; /^Comment:/d' >forged-service.asc

# Keys derived from the ones above, for the hostile-service tests.
./make_hostile_keys.sh
./make_trust_keys.sh
./make_withdrawn_uid_key.sh
