#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# The demo: installs what the programs need, builds them (not the desktop
# client, the tests or the benchmarks: scripts/test.sh builds those), and
# then, in build/demo/ (made afresh at each run), sets up a reference filing
# service, serves it on a free loopback port, files the sample filing in
# examples/ with the command line `kestrane`, checks its signed receipt,
# fetches the filer's report back from the service's outbox, and files the
# same filing onto a "diskette" (a folder standing for drive A:).
#
# It prints a short walk-through; the transcripts and every file stay in
# build/demo/ for a look afterwards. Nothing outside it is touched: the
# programs run from a portable copy there (a file kestrane-portable beside
# them keeps the keyrings and the trust file beside the programs), and HOME,
# the XDG folders and TMPDIR point into it. The service is stopped on every
# way out.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --programs
scripts/build.sh --programs

work=$PWD/build/demo
rm -rf "$work"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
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
say() { printf '%s\n' "$*"; }
step() { printf '\n%s\n' "$*"; }
# The first line of a file, indented, for what a command said on standard error.
said() { [ -s "$1" ] && sed -n '1s/^/     /p' "$1"; true; }

say "Kestrane demo: an agency's reference filing service on this machine, and a filer who files with it."

step "1. The agency DEMO-AGENCY sets up its service (authority, service key, filer DEMO-FILER)."
"$work/bin/kestrane-service" init "$svc" --agency DEMO-AGENCY >"$work/init.txt"
printf '%s\n' "$password" | "$work/bin/kestrane-service" add-filer "$svc" DEMO-FILER >>"$work/init.txt"
# The filer installs the agency's trust file, here beside the portable programs.
cp "$svc/trusted-keys.asc" "$work/bin/trusted-keys.asc"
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
say "   It listens on $host."

step "2. The filer files examples/q4-2026.pdp over TCP/IP."
cp examples/q4-2026.pdp "$work/q4-2026.pdp"
upload_status=0
printf '%s\n' "$password" |
  "$kestrane" upload "$work/q4-2026.pdp" --method tcp --host "$host" --agency DEMO-AGENCY \
    --filer-id DEMO-FILER --md5 --password-stdin >"$work/upload.txt" 2>"$work/upload.err" ||
  upload_status=$?
say "   $(grep '^ *Server response' "$work/upload.txt" | sed 's/^ *//') -> $(tail -1 "$work/upload.txt") (exit status $upload_status)"
said "$work/upload.err"

step "3. The service's signed receipt, kept in the filer's journal, checked with GnuPG and the service's public key alone:"
receipt_id=$("$kestrane" history --limit 1 --state accepted --json | grep -o '"receipt_id":"[^"]*"' | cut -d'"' -f4)
"$kestrane" receipt "$receipt_id" >"$work/receipt.asc"
sed -n '/^Receipt:/,/^$/{/^$/d;s/^/   /p}' "$work/receipt.asc"
gnupg_home="$work/gnupg"
mkdir -m 700 "$gnupg_home"
gpg --homedir "$gnupg_home" --batch --quiet --import "$svc/service-key.asc" 2>/dev/null
receipt_status=0
gpg --homedir "$gnupg_home" --batch --verify "$work/receipt.asc" 2>"$work/gpg.txt" || receipt_status=1
say "   $(grep -E '^gpg: (Good|BAD)' "$work/gpg.txt" || echo "gpg: no good signature")"

step "4. The same filing again: the journal knows it and sends nothing."
again_status=0
printf '%s\n' "$password" | "$kestrane" upload "$work/q4-2026.pdp" --password-stdin \
  >"$work/again.txt" 2>"$work/again.err" || again_status=$?
said "$work/again.err"
say "   (exit status $again_status; --again would send it)"

step "5. The agency publishes a report for DEMO-FILER; the filer fetches it back."
cat >"$work/report-2026-q4.txt" <<'REPORT'
DEMO-AGENCY filing report, quarter ending 2026-12-31
Filer DEMO-FILER: one filing received and accepted.
Next filing due: 2027-05-15.
REPORT
"$work/bin/kestrane-service" publish "$svc" "$work/report-2026-q4.txt" --filer DEMO-FILER >/dev/null
download_status=0
printf '%s\n' "$password" |
  "$kestrane" download report-2026-q4.txt -o "$work/report.txt" --method tcp --host "$host" \
    --agency DEMO-AGENCY --filer-id DEMO-FILER --password-stdin >"$work/download.txt" \
    2>"$work/download.err" || download_status=$?
say "   $(tail -1 "$work/download.txt") (exit status $download_status):"
[ -f "$work/report.txt" ] && sed 's/^/     /' "$work/report.txt"
if [ -f "$work/report.txt" ] && cmp -s "$work/report.txt" "$svc/outbox/DEMO-FILER/report-2026-q4.txt"; then
  say "   byte for byte the service's copy."
fi
public_status=0
"$kestrane" download report-2026-q4.txt -o "$work/other.txt" --method tcp --host "$host" \
  --agency DEMO-AGENCY --public >"$work/public.txt" 2>"$work/public.err" || public_status=$?
say "   Asked for as a public file, without the password, it is not there (exit status $public_status):"
said "$work/public.err"

step "6. The same filing onto drive A: (a folder marked as a medium), with JSON for a script."
: >"$work/drive-a/.kestrane-medium"
diskette_status=0
KESTRANE_DRIVE_A="$work/drive-a" "$kestrane" --json upload "$work/q4-2026.pdp" --method a \
  </dev/null >"$work/diskette.json" 2>"$work/diskette.err" || diskette_status=$?
say "   $(cat "$work/diskette.json")"
cmp -s "$work/q4-2026.pdp" "$work/drive-a/q4-2026.pdp" && say "   The diskette copy is byte for byte the filing."

step "Where the files are (all under $work):"
say "   transcripts       upload.txt, download.txt, again.err, public.err, diskette.json"
say "   the receipt       receipt.asc"
say "   the service       service/ (inbox/, outbox/, service.log: one line per conversation, no secrets)"
say "   the filer's side  bin/ (portable programs, keyrings, journal.db, known-services), config/kestrane.INI"
say "   the diskette      drive-a/"
say "   The journal:      $kestrane history"

step "Results: upload $upload_status, receipt $receipt_status, download $download_status, diskette $diskette_status (0 is done)."
[ "$upload_status" -eq 0 ] && [ "$receipt_status" -eq 0 ] && [ "$download_status" -eq 0 ] &&
  [ "$diskette_status" -eq 0 ]
