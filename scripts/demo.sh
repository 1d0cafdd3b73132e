#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# The demo: installs what is needed, builds Kestrane, and then, in a fresh
# temporary folder, sets up a reference filing service, serves it on a free
# loopback port, delivers the sample filing in examples/ with the command
# line `kestrane`, fetches the filer's report back from the service's outbox, and files
# the same filing onto a "diskette" (a folder standing for drive A:).
#
# Nothing outside the temporary folder is touched: the programs run from a
# portable copy there (a file kestrane-portable beside them keeps the keyrings
# and the trust file beside the programs), and HOME, the XDG folders and
# TMPDIR point into it. The service is stopped on every
# way out.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

scripts/setup.sh
scripts/build.sh >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-demo.XXXXXX")
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/bin" "$work/home" "$work/config" "$work/data" "$work/tmp" "$work/drive-a"
cp build/bin/kestrane build/bin/kestrane-keylist build/bin/kestrane-service "$work/bin/"
touch "$work/bin/kestrane-portable"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
# The local key pair is made on first use and protected by this pass phrase.
export KESTRANE_PASSPHRASE="demo pass phrase"
unset KESTRANE_FILER_PASSWORD KESTRANE_TRUSTED_KEYS
svc="$work/service"
kestrane="$work/bin/kestrane"
password="demo-password"

step() { printf '\n== %s\n' "$*"; }

step "Setting up a reference filing service for agency DEMO-AGENCY in $svc"
"$work/bin/kestrane-service" init "$svc" --agency DEMO-AGENCY
printf '%s\n' "$password" | "$work/bin/kestrane-service" add-filer "$svc" DEMO-FILER
# Installing the agency's trust file beside the programs, as a filer would.
cp "$svc/trusted-keys.asc" "$work/bin/trusted-keys.asc"

step "Serving it on a free loopback port"
"$work/bin/kestrane-service" serve "$svc" --listen 127.0.0.1:0 >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$work/service.out" && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^listening on ' "$work/service.out"; then
  cat "$work/service.out" >&2
  echo "demo: the service did not start" >&2
  exit 1
fi
host=$(sed -n 's/^listening on //p' "$work/service.out" | head -1)
echo "listening on $host"

cp examples/q4-2026.pdp "$work/q4-2026.pdp"
step "Uploading examples/q4-2026.pdp to $host (transcript)"
upload_status=0
printf '%s\n' "$password" |
  "$kestrane" upload "$work/q4-2026.pdp" --method tcp --host "$host" --agency DEMO-AGENCY \
    --filer-id DEMO-FILER --md5 --password-stdin || upload_status=$?
echo "-- exit status $upload_status"
echo "-- the service's inbox now holds:"
ls -1 "$svc/inbox"

step "The signed receipt of that upload, from the filing journal"
receipt_id=$("$kestrane" history --limit 1 --state accepted | awk '{print $6}')
"$kestrane" receipt "$receipt_id" | tee "$work/receipt.asc"
echo "-- checked with GnuPG and the service's public key alone:"
gnupg_home="$work/gnupg"
mkdir -m 700 "$gnupg_home"
gpg --homedir "$gnupg_home" --batch --quiet --import "$svc/service-key.asc" 2>/dev/null
receipt_status=0
gpg --homedir "$gnupg_home" --batch --verify "$work/receipt.asc" 2>&1 | grep -E '^gpg: (Good|BAD)' ||
  receipt_status=1
gpg --homedir "$gnupg_home" --batch --verify "$work/receipt.asc" 2>/dev/null || receipt_status=1
echo "-- the upload again: the journal knows it"
again_status=0
printf '%s\n' "$password" | "$kestrane" upload "$work/q4-2026.pdp" --password-stdin || again_status=$?
echo "-- exit status $again_status"

step "Publishing report-2026-q4.txt for DEMO-FILER and downloading it (transcript)"
cat >"$work/report-2026-q4.txt" <<'REPORT'
DEMO-AGENCY filing report, quarter ending 2026-12-31
Filer DEMO-FILER: one filing received and accepted.
Next filing due: 2027-05-15.
REPORT
"$work/bin/kestrane-service" publish "$svc" "$work/report-2026-q4.txt" --filer DEMO-FILER
download_status=0
printf '%s\n' "$password" |
  "$kestrane" download report-2026-q4.txt -o "$work/report.txt" --method tcp --host "$host" \
    --agency DEMO-AGENCY --filer-id DEMO-FILER --password-stdin || download_status=$?
echo "-- exit status $download_status"
if [ -f "$work/report.txt" ]; then
  echo "-- the file fetched back:"
  cat "$work/report.txt"
  cmp -s "$work/report.txt" "$svc/outbox/DEMO-FILER/report-2026-q4.txt" &&
    echo "-- byte for byte the service's copy"
fi
echo "-- asked for as a public file, without the password, it is not there:"
"$kestrane" download report-2026-q4.txt -o "$work/other.txt" --method tcp --host "$host" \
  --agency DEMO-AGENCY --public || echo "-- exit status $?"

step "The service's log (one line per conversation, no secrets)"
cat "$svc/service.log"

step "Filing the same filing onto drive A: ($work/drive-a), as JSON for a script"
# A folder counts as a medium when it is a mount point or holds .kestrane-medium.
mkdir -p "$work/drive-a" && : >"$work/drive-a/.kestrane-medium"
diskette_status=0
KESTRANE_DRIVE_A="$work/drive-a" "$kestrane" --json upload "$work/q4-2026.pdp" --method a </dev/null ||
  diskette_status=$?
cmp -s "$work/q4-2026.pdp" "$work/drive-a/q4-2026.pdp" && echo "-- the diskette copy is byte for byte the filing"

step "The filing journal (kestrane history)"
"$kestrane" history

step "Settings the library kept in kestrane.INI (never the password)"
cat "$XDG_CONFIG_HOME/kestrane.INI"

step "Results: upload $upload_status, receipt $receipt_status, download $download_status, diskette $diskette_status (0 is done)"
[ "$upload_status" -eq 0 ] && [ "$receipt_status" -eq 0 ] && [ "$download_status" -eq 0 ] &&
  [ "$diskette_status" -eq 0 ]
