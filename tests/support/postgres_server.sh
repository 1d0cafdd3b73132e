#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# A PostgreSQL 15 server of its own for one test run: `start STATE` makes a
# fresh cluster in a temporary folder, listening only on a Unix socket in it,
# and writes STATE/env (the socket folder and the role the tests use);
# `stop STATE` stops it and removes it. Run as root (CI), the server runs as
# the postgres system user, since PostgreSQL refuses to run as root.
# Without the binaries it writes a skip note, unless CI is set: then it fails.
set -euo pipefail
command=$1
state=$2
bin=${KESTRANE_PG_BIN:-/usr/lib/postgresql/15/bin}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_server() {
  [ -f "$state/env" ] || return 0
  data=$(sed -n 's/^data=//p' "$state/env")
  if [ -n "$data" ] && [ -d "$data/cluster" ]; then
    as_server "$bin/pg_ctl" -D "$data/cluster" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$data"
  fi
  rm -f "$state/env"
}

case $command in
start)
  # A run stopped before its cleanup (interrupted, timed out) left its server.
  stop_server
  rm -rf "$state"
  mkdir -p "$state"
  if [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
    if [ -n "${CI:-}" ]; then
      echo "postgres_server: $bin/initdb or pg_ctl missing (install postgresql-15)" >&2
      exit 1
    fi
    echo "skip=PostgreSQL 15 is not installed ($bin/initdb missing): scripts/setup.sh installs it" >"$state/env"
    exit 0
  fi
  data=$(mktemp -d /tmp/kestrane-pg.XXXXXX)
  chmod 0755 "$data"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$data"; fi
  as_server "$bin/initdb" -D "$data/cluster" -U kestrane --auth=trust -E UTF8 --no-locale \
    >"$state/initdb.log" 2>&1 || { cat "$state/initdb.log" >&2; exit 1; }
  # No TCP listener: the socket in the cluster's folder is the only way in.
  as_server "$bin/pg_ctl" -D "$data/cluster" -l "$data/server.log" -w -t 60 \
    -o "-c listen_addresses='' -c unix_socket_directories='$data' -c max_connections=300 -c synchronous_commit=on" \
    start >"$state/pg_ctl.log" 2>&1 || { cat "$state/pg_ctl.log" "$data/server.log" >&2; exit 1; }
  printf 'data=%s\nsocket=%s\nuser=kestrane\nbin=%s\n' "$data" "$data" "$bin" >"$state/env"
  ;;
stop)
  stop_server
  ;;
*)
  echo "usage: $0 start|stop STATE" >&2
  exit 2
  ;;
esac
