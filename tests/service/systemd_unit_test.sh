#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# The systemd unit of the service: systemd-analyze verify finds nothing to
# say about it (an unknown key is only a warning there, so any output fails),
# and it keeps the service confined. The unit names the installed program;
# the check runs it against the one just built.
set -euo pipefail
unit=$1
program=$2
dropin=${3:-}
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (package systemd)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s#/usr/bin/kestrane-service#$program#" "$unit" > "$work/kestrane-service@.service"
# A node's drop-in (doc/deploy.md) is verified with the unit it changes.
if [ -n "$dropin" ]; then
  mkdir "$work/kestrane-service@demo.service.d"
  sed "s#/usr/bin/kestrane-service#$program#" "$dropin" > "$work/kestrane-service@demo.service.d/cluster.conf"
fi
if ! output=$(cd "$work" && SYSTEMD_UNIT_PATH="$work:" systemd-analyze verify "$work/kestrane-service@demo.service" 2>&1); then
  echo "systemd-analyze verify failed:"; echo "$output"; exit 1
fi
if [ -n "$output" ]; then
  echo "systemd-analyze verify warns:"; echo "$output"; exit 1
fi
for setting in '^DynamicUser=yes' '^ProtectSystem=strict' '^ReadWritePaths=/var/lib/kestrane/%i' \
               '^NoNewPrivileges=yes' '^PrivateTmp=yes' '^ExecReload=/bin/kill -HUP \$MAINPID' \
               '^ExecStart=.* serve /var/lib/kestrane/%i --listen \[::\]:667 .*--log -' \
               '^SystemCallFilter=@system-service' '^ProtectClock=yes' '^ProtectKernelLogs=yes' \
               '^ProtectHostname=yes' '^RestrictRealtime=yes' '^ProtectProc=invisible' \
               '^ProcSubset=pid' '^PrivateMounts=yes' '^LimitCORE=0'; do
  grep -q "$setting" "$unit" || { echo "the unit lacks $setting"; exit 1; }
done
# The exposure systemd rates the unit at, for the record (lower is better).
if exposure=$(cd "$work" && systemd-analyze security --offline=true "$work/kestrane-service@demo.service" 2>/dev/null | grep -i 'overall exposure'); then
  echo "$exposure"
fi
echo "kestrane-service@.service verified"
