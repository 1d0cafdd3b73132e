#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# A crash of kestrane-service on purpose (SIGSEGV) from a shell that allows
# core files of any size leaves no core file: its memory holds filer
# passwords and the service's secret key.
set -euo pipefail
program=$1
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
echo "core_pattern: $(cat /proc/sys/kernel/core_pattern)"
"$program" init "$work/svc" --agency IRS1 >/dev/null
mkfifo "$work/out"
# Under AddressSanitizer the signal must still end the program, not the
# sanitizer's report.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}handle_segv=0"
(cd "$work" && ulimit -c unlimited && exec "$program" serve "$work/svc" --listen 127.0.0.1:0 >"$work/out") &
pid=$!
# The first line says it listens; wait for it, not for a fixed time.
read -r -t 30 notice <"$work/out" || { echo "no 'listening on' line within 30 s"; exit 1; }
echo "$notice"
limits=$(grep 'Max core file size' "/proc/$pid/limits")
echo "$limits"
[[ $limits =~ Max\ core\ file\ size\ +0\ +0 ]] || { echo "the core file limit is not 0"; exit 1; }
kill -SEGV "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq $((128 + 11)) ] || { echo "ended with status $status, not by SIGSEGV"; exit 1; }
if compgen -G "$work/core*" >/dev/null || compgen -G "$work/svc/core*" >/dev/null; then
  echo "a core file was written:"; ls -l "$work"/core* "$work"/svc/core* 2>/dev/null; exit 1
fi
echo "no core file"
