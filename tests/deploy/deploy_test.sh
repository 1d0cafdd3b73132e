#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# doc/deploy.md followed from a clean state on one machine: a PostgreSQL 15
# cluster of its own reached over TCP with a password (scram-sha-256, the
# pg_hba line of the page), the role and database of the page, the service
# made once with init --store and the password in a pgpass file, a second
# and third node as copies of the folder, HAProxy from
# packaging/haproxy/haproxy.cfg in front, filings by the command-line client
# through it (one on each node), the operator's commands from another node, a
# re-key rolled out, and a backup restored.
# Usage: deploy_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$1
bin_dir=$2
pg=/usr/lib/postgresql/15/bin
haproxy=$(command -v haproxy || true)
if [ ! -x "$pg/initdb" ] || [ -z "$haproxy" ]; then
  if [ -n "${CI:-}" ]; then echo "deploy_test: PostgreSQL 15 and HAProxy are needed in CI" >&2; exit 1; fi
  echo "SKIP: PostgreSQL 15 or HAProxy is not installed (scripts/setup.sh installs them)"
  exit 77
fi

work=$(mktemp -d /tmp/kestrane-deploy.XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -d "$work/cluster" ] && as_server "$pg/pg_ctl" -D "$work/cluster" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
as_server() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
fail() { echo "deploy_test: $*" >&2; exit 1; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Waits (bounded) for a line in a file.
wait_for() {
  for _ in $(seq 1 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  fail "nothing matched \"$2\" in $1: $(cat "$1" 2>/dev/null)"
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$TMPDIR"
[ "$(id -u)" -eq 0 ] && chown postgres: "$work"

# 1. PostgreSQL: a server of its own on a TCP port, its superuser "postgres".
db_port=$(free_port)
as_server "$pg/initdb" -D "$work/cluster" -U postgres --auth-local=trust --auth-host=reject \
  -E UTF8 --no-locale >"$work/initdb.log" 2>&1 || { cat "$work/initdb.log"; fail "initdb"; }
# The page's pg_hba line, for this machine's address, before any broader line.
printf 'host    kestrane    kestrane    127.0.0.1/32    scram-sha-256\n' >"$work/hba"
cat "$work/cluster/pg_hba.conf" >>"$work/hba"
as_server cp "$work/hba" "$work/cluster/pg_hba.conf"
as_server "$pg/pg_ctl" -D "$work/cluster" -l "$work/server.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -c port=$db_port -c unix_socket_directories=$work" start >/dev/null ||
  { cat "$work/server.log"; fail "the server did not start"; }
psql_admin() { as_server psql -X -q -v ON_ERROR_STOP=1 -h "$work" -p "$db_port" -U postgres "$@"; }
db_password='the-password'
psql_admin -c "CREATE ROLE kestrane LOGIN PASSWORD '$db_password'"
as_server "$pg/createdb" -h "$work" -p "$db_port" -U postgres --owner kestrane --encoding UTF8 kestrane
psql_admin -c "REVOKE ALL ON DATABASE kestrane FROM PUBLIC"

# 2. The service, once, with the password in a pgpass file only.
umask 077
printf '%s\n' "127.0.0.1:$db_port:kestrane:kestrane:$db_password" >"$work/main.pgpass"
umask 022
export PGPASSFILE="$work/main.pgpass"
uri="postgresql://kestrane@127.0.0.1:$db_port/kestrane"
svc="$work/lib/main"
mkdir -p "$work/lib"
"$bin_dir/kestrane-service" init "$svc" --agency IRS1 --store "$uri" >"$work/init.txt"
grep -q "^Store=$uri\$" "$svc/service.ini" || fail "service.ini lacks Store=: $(cat "$svc/service.ini")"
grep -rq "$db_password" "$svc" && fail "the database password reached the service folder"
printf '%s\n' 'filer password' | "$bin_dir/kestrane-service" add-filer "$svc" F100 >/dev/null

# 3. The other nodes are copies of the folder; all three behind the balancer.
cp -a "$svc" "$work/lib/main2"
cp -a "$svc" "$work/lib/main3"
port1=$(free_port)
port2=$(free_port)
port3=$(free_port)
front=$(free_port)
start_node() { # folder port
  "$bin_dir/kestrane-service" serve "$1" --listen "127.0.0.1:$2" --proxy-from 127.0.0.1 \
    >"$1.out" 2>&1 &
  pids+=($!)
  wait_for "$1.out" '^listening on '
}
start_node "$svc" "$port1"
start_node "$work/lib/main2" "$port2"
start_node "$work/lib/main3" "$port3"

# 4. HAProxy from the shipped file, the addresses replaced.
sed -e "s/bind :667/bind 127.0.0.1:$front/" -e "s/10.0.0.11:667/127.0.0.1:$port1/" \
  -e "s/10.0.0.12:667/127.0.0.1:$port2/" -e "s/10.0.0.13:667/127.0.0.1:$port3/" \
  -e 's/inter 2s/inter 200ms/' \
  "$source_dir/packaging/haproxy/haproxy.cfg" >"$work/haproxy.cfg"
"$haproxy" -c -q -f "$work/haproxy.cfg" || fail "haproxy -c refused the configuration"
"$haproxy" -db -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 300); do
  greeting=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$front; head -1 <&3" 2>/dev/null || true)
  case $greeting in KESTRANE:*) break ;; esac
  sleep 0.1
done
case $greeting in KESTRANE:*) ;; *) fail "no greeting through HAProxy: $(cat "$work/haproxy.log")" ;; esac

# A filer files through HAProxy with the command-line client.
mkdir -p "$work/client"
cp "$bin_dir/kestrane" "$bin_dir/kestrane-keylist" "$work/client/"
touch "$work/client/kestrane-portable"
cp "$svc/trusted-keys.asc" "$work/client/trusted-keys.asc"
export KESTRANE_PASSPHRASE="deploy pass phrase"
printf 'H1 2026 Q4\r\nline two\r\n' >"$work/q4.pdp"
printf '%s\n' 'filer password' | "$work/client/kestrane" upload "$work/q4.pdp" --method tcp \
  --host "127.0.0.1:$front" --agency IRS1 --filer-id F100 --password-stdin >"$work/upload.txt" 2>&1 ||
  fail "the upload through HAProxy failed: $(cat "$work/upload.txt")"

# The operator's commands from the other node see it, and fetch gives it back.
receipt=$("$bin_dir/kestrane-service" inbox "$work/lib/main2" | awk 'NR == 2 { print $1 }')
[ -n "$receipt" ] || fail "node 2's inbox is empty"
"$bin_dir/kestrane-service" fetch "$work/lib/main2" "$receipt" -o "$work/fetched.pdp"
cmp "$work/q4.pdp" "$work/fetched.pdp" || fail "the fetched filing differs from the one filed"
grep -q "request=upload .*result=\"accepted $receipt" "$svc/service.log" "$work/lib/main2/service.log" ||
  fail "no node logged the filing"

# 5. A re-key on node 1, rolled out to the other nodes as the page says.
"$bin_dir/kestrane-service" rekey "$svc" --authority-key "$svc/private/authority-secret.asc" >/dev/null
for other in main2 main3; do
  (cd "$svc" && tar -cf - service-key.asc private/service-secret.asc private/retired) |
    (cd "$work/lib/$other" && tar -xf -)
done
for p in "${pids[0]}" "${pids[1]}" "${pids[2]}"; do kill -HUP "$p"; done
for folder in "$svc" "$work/lib/main2" "$work/lib/main3"; do
  wait_for "$folder/service.log" 'result="reloaded"'
  cmp "$svc/service-key.asc" "$folder/service-key.asc" || fail "the new key did not reach $folder"
done
printf 'second\r\n' >"$work/second.pdp"
printf '%s\n' 'filer password' | "$work/client/kestrane" upload "$work/second.pdp" --method tcp \
  --host "127.0.0.1:$front" --agency IRS1 --filer-id F100 --password-stdin >"$work/upload2.txt" 2>&1 ||
  fail "the upload after the re-key failed: $(cat "$work/upload2.txt")"

# 6. A backup (pg_dump and the folder); the database lost and restored
# into a new empty one made as in section 1.
"$pg/pg_dump" --format=custom --file="$work/kestrane.dump" "$uri"
tar -C "$work/lib" -czf "$work/folder.tar.gz" main
psql_admin -c "DROP DATABASE kestrane WITH (FORCE)"
as_server "$pg/createdb" -h "$work" -p "$db_port" -U postgres --owner kestrane --encoding UTF8 kestrane
psql_admin -c "REVOKE ALL ON DATABASE kestrane FROM PUBLIC"
"$pg/pg_restore" --no-owner --role=kestrane --dbname "$uri" "$work/kestrane.dump"
mkdir -p "$work/restore"
tar -C "$work/restore" -xzf "$work/folder.tar.gz"
[ "$("$bin_dir/kestrane-service" inbox "$work/restore/main" | wc -l)" -eq 3 ] ||
  fail "the restored inbox lacks filings: $("$bin_dir/kestrane-service" inbox "$work/restore/main")"
"$bin_dir/kestrane-service" fetch "$work/restore/main" "$receipt" -o - | cmp - "$work/q4.pdp" ||
  fail "the restored filing differs"
# The running nodes take the restored database without a restart.
printf 'third\r\n' >"$work/third.pdp"
printf '%s\n' 'filer password' | "$work/client/kestrane" upload "$work/third.pdp" --method tcp \
  --host "127.0.0.1:$front" --agency IRS1 --filer-id F100 --password-stdin >"$work/upload3.txt" 2>&1 ||
  fail "the upload after the restore failed: $(cat "$work/upload3.txt")"
# Filings one after another go to the node with the fewest conversations,
# the next in turn among equals: every node of the file takes some (a few
# more filings allow for a node a slow health check took out for a moment).
idle_node() {
  for folder in "$svc" "$work/lib/main2" "$work/lib/main3"; do
    grep -q 'request=upload .*result="accepted ' "$folder/service.log" || { echo "$folder"; return; }
  done
}
for n in $(seq 1 9); do
  [ -z "$(idle_node)" ] && break
  printf 'more %s\r\n' "$n" >"$work/more.pdp"
  printf '%s\n' 'filer password' | "$work/client/kestrane" upload "$work/more.pdp" --method tcp \
    --host "127.0.0.1:$front" --agency IRS1 --filer-id F100 --password-stdin >"$work/more.txt" 2>&1 ||
    fail "an upload failed: $(cat "$work/more.txt")"
done
[ -z "$(idle_node)" ] || fail "no filing reached $(idle_node) through HAProxy: $(cat "$work/haproxy.log")"
echo "doc/deploy.md followed: three nodes, HAProxy, a re-key, a database lost and restored"
