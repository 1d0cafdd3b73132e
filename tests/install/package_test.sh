#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# The installed Kestrane, as a newcomer gets it:
#   package_test.sh BUILD_DIR        `cmake --install` into a prefix, used
#                                    by this user with a fresh home;
#   package_test.sh BUILD_DIR --apt  (root) the Debian packages made by
#                                    scripts/package.sh (lintian checked),
#                                    installed with apt-get, used by a fresh
#                                    unprivileged user, then purged.
# Either way the filer's home has no .local, the current folder is /, and
# the environment is the bare one of a login (no TMPDIR, no XDG folders).
# The filer sets up a reference service, imports its trust file, files with
# `kestrane`, builds two host programs of its own (pkg-config, and CMake's
# find_package) and files with each from its home. Afterwards nothing may
# have been written beside any program, and after the purge nothing of
# Kestrane may be left under /usr. The service listens on loopback only and
# is stopped on every way out.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
apt_mode=0
[ "${2:-}" = "--apt" ] && apt_mode=1
packages=(libkestrane0 kestrane-keylist libkestrane-dev kestrane kestrane-client kestrane-service kestrane-doc)

# Under /tmp, not $TMPDIR: the filer of --apt mode must reach it.
work=$(mktemp -d /tmp/kestrane-package-test.XXXXXX)
chmod 755 "$work"
service_pid=""
apt_installed=0
user=""
# Stops the service, and anything it may have started.
stop_service() {
  [ -n "$service_pid" ] || return 0
  pkill -TERM -P "$service_pid" 2>/dev/null || true
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
}
cleanup() {
  stop_service
  if [ "$apt_installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}" >/dev/null 2>&1 || true
  fi
  if [ -n "$user" ]; then userdel --remove "$user" >/dev/null 2>&1 || true; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# Every name under the given folders, for before-and-after comparisons.
listing() {
  { find "$@" -xdev 2>/dev/null || true; } | sort
}

if [ "$apt_mode" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "--apt needs root"
  "$repo/scripts/package.sh" "$work/debs" >"$work/package.log" 2>&1 ||
    fail "building the packages failed: $(tail -30 "$work/package.log")"
  grep '^[EW]: ' "$work/debs/lintian.txt" || true
  listing /usr /lib/systemd /etc/kestrane >"$work/before-install.txt"
  debs=()
  for p in "${packages[@]}"; do debs+=("$work/debs/${p}_"*.deb); done
  # Recommends (xdg-utils, fonts) stay out: a purge does not take them back.
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${debs[@]}" \
    >"$work/apt.log" 2>&1 ||
    fail "apt-get install failed: $(tail -20 "$work/apt.log")"
  apt_installed=1
  user="kestrane-filer-$$"
  useradd --create-home --user-group --shell /bin/bash "$user"
  home=$(getent passwd "$user" | cut -d: -f6)
  prefix=/usr
  libdir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  dev_env=()
else
  home="$work/home"
  mkdir -p "$home"
  prefix="$work/prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  libdir=$(dirname "$(ls "$prefix"/lib*/libkestrane.so.0 "$prefix"/lib*/*/libkestrane.so.0 2>/dev/null | head -1)")
  # Built against a prefix of its own, a host finds the library there: the
  # CMake package gives the host an RPATH, the pkg-config one needs the path.
  dev_env=("PKG_CONFIG_PATH=$libdir/pkgconfig" "CMAKE_PREFIX_PATH=$prefix" "LD_LIBRARY_PATH=$libdir")
fi
rm -rf "$home/.local"

# The command line that runs a command as the filer, from /, with the
# environment of a fresh login plus NAME=VALUE words given before the command.
filer_argv() {
  argv=(env -i "HOME=$home" "PATH=$prefix/bin:/usr/local/bin:/usr/bin:/bin" LANG=C.UTF-8
    "${dev_env[@]}" "$@")
  if [ -n "$user" ]; then
    argv=(setpriv --reuid="$user" --regid="$user" --init-groups -- "${argv[@]}")
  fi
}
as_filer() {
  local argv
  filer_argv "$@"
  (cd / && exec "${argv[@]}")
}

bin="$prefix/bin"
programs=("$bin" "$libdir" "$prefix/share/kestrane")
listing "${programs[@]}" >"$work/programs-before.txt"

for f in "$bin/kestrane" "$bin/MVload" "$bin/kestrane-service" "$prefix/include/kestrane.h" \
  "$bin/kestrane-keylist" "$libdir/libkestrane.so.0" "$libdir/libkestrane.so" \
  "$libdir/pkgconfig/kestrane.pc" "$libdir/cmake/kestrane/kestraneConfig.cmake" \
  "$prefix/share/kestrane/MVload.html" "$prefix/share/applications/MVload.desktop" \
  "$prefix/share/bash-completion/completions/kestrane" \
  "$prefix/share/bash-completion/completions/kestrane-service"; do
  [ -e "$f" ] || fail "$f is missing"
done
for page in man1/kestrane.1 man1/MVload.1 man1/kestrane-keylist.1 man8/kestrane-service.8; do
  ls "$prefix/share/man/$page"* >/dev/null 2>&1 || fail "no manual page $page"
done
[ "$apt_mode" -eq 0 ] || [ -e /lib/systemd/system/kestrane-service@.service ] ||
  fail "no systemd unit kestrane-service@.service"

# The client answers --help and --version without a display.
as_filer MVload --help >"$work/mvload-help.txt" 2>&1 || fail "MVload --help failed"
grep -q "^Usage: MVload" "$work/mvload-help.txt" || fail "MVload --help: $(cat "$work/mvload-help.txt")"
[ "$(as_filer MVload --version)" = "MVload 0.1.0" ] || fail "MVload --version"
for c in kestrane kestrane-service; do
  bash -c "source '$prefix/share/bash-completion/completions/$c' && complete -p $c" >/dev/null ||
    fail "the bash completion of $c does not load"
done

# The agency's side, in the filer's home.
as_filer kestrane-service init "$home/svc" --agency PKG-AGENCY >"$work/init.txt" 2>&1 ||
  fail "kestrane-service init failed: $(cat "$work/init.txt")"
printf 'filer pw\n' | as_filer kestrane-service add-filer "$home/svc" PKG-FILER \
  --iterations 10000 >/dev/null
# Started straight from here, so that $! is the service itself and kill stops it.
filer_argv kestrane-service serve "$home/svc" --listen 127.0.0.1:0
(cd / && exec "${argv[@]}") >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 1 300); do
  grep -q '^listening on ' "$work/service.out" && break
  sleep 0.1
done
host=$(sed -n 's/^listening on //p' "$work/service.out" | head -1)
[ -n "$host" ] || fail "the service did not start: $(cat "$work/service.out")"

as_filer kestrane trust import "$home/svc/trusted-keys.asc" >"$work/import.txt" 2>&1 ||
  fail "trust import failed: $(cat "$work/import.txt")"
grep -q "fingerprint" "$work/import.txt" || fail "trust import shows no fingerprint"
[ -f "$home/.config/kestrane/trusted-keys.asc" ] || fail "the trust file is not in ~/.config/kestrane"

# One filing for each program: the service takes a filing sent again for a duplicate.
for name in kestrane pc_host cmake_host; do
  printf '<SUBMISSION>\n<TYPE>10-Q\n<FROM>%s\n</SUBMISSION>\n' "$name" >"$home/$name.pdp"
done
[ -z "$user" ] || chown -R "$user:$user" "$home"
stored() { find "$home/svc/inbox" -name '*.pdp' | wc -l; }

# Each filer's program, each time from /, without TMPDIR.
deliver() { # name, then the command reading the password on standard input
  local name=$1 status=0
  shift
  printf 'filer pw\n' | as_filer KESTRANE_PASSPHRASE="package test phrase" "$@" \
    >"$work/$name.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name ended with $status: $(cat "$work/$name.txt")"
  grep -q "Server response : ACCEPTED" "$work/$name.txt" || fail "$name: no verdict"
  echo "package_test: $name: accepted"
}

deliver kestrane kestrane upload "$home/kestrane.pdp" --method tcp --host "$host" --agency PKG-AGENCY \
  --filer-id PKG-FILER --password-stdin
rings="$home/.local/share/kestrane"
[ -f "$rings/secring.pgp" ] || fail "the keyrings are not in ~/.local/share/kestrane"
for d in "$home/.local" "$home/.local/share" "$rings"; do
  [ "$(stat -c %a "$d")" = 700 ] || fail "$d is not owner-only"
done

# Two hosts built the ways the library is offered to other programs.
mkdir -p "$home/src/cmake_host" "$home/hosts"
cp "$here/upload_host.c" "$home/src/"
cp "$here/cmake_host/CMakeLists.txt" "$home/src/cmake_host/"
[ -z "$user" ] || chown -R "$user:$user" "$home"
as_filer sh -c "cc -o '$home/hosts/pc_host' '$home/src/upload_host.c' \$(pkg-config --cflags --libs kestrane)" \
  >"$work/pc-build.txt" 2>&1 || fail "building with pkg-config failed: $(cat "$work/pc-build.txt")"
as_filer sh -c "cmake -S '$home/src/cmake_host' -B '$home/cmake-build' && cmake --build '$home/cmake-build'" \
  >"$work/cmake-build.txt" 2>&1 || fail "building with find_package failed: $(cat "$work/cmake-build.txt")"
cp "$home/cmake-build/cmake_host" "$home/hosts/cmake_host"
[ -z "$user" ] || chown -R "$user:$user" "$home"
# Outside the programs' folder: the hosts need nothing beside them.
for h in pc_host cmake_host; do
  deliver "$h" "$home/hosts/$h" "$home/$h.pdp" "$host" PKG-AGENCY PKG-FILER
done
[ "$(stored)" -eq 3 ] || fail "the service holds $(stored) filings, not 3"

stop_service

# Nothing beside any program: the installed ones, the two hosts, nor in /.
listing "${programs[@]}" >"$work/programs-after.txt"
diff "$work/programs-before.txt" "$work/programs-after.txt" >&2 ||
  fail "something was written beside the installed programs"
[ "$(ls "$home/hosts")" = "$(printf 'cmake_host\npc_host')" ] ||
  fail "something was written beside the hosts: $(ls "$home/hosts")"
! ls -d /zev* >/dev/null 2>&1 || fail "scratch files in /"
if [ -n "$user" ]; then
  [ -z "$(find /tmp -maxdepth 1 -user "$user" -name 'zev*')" ] || fail "scratch files left in /tmp"
fi

if [ "$apt_mode" -eq 1 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}" >"$work/purge.log" 2>&1 ||
    fail "apt-get purge failed: $(tail -20 "$work/purge.log")"
  apt_installed=0
  listing /usr /lib/systemd /etc/kestrane >"$work/after-purge.txt"
  # What a dependency brought along belongs to its own package; anything
  # else that is new was left by Kestrane's.
  comm -13 "$work/before-install.txt" "$work/after-purge.txt" | while read -r left; do
    dpkg -S "$left" >/dev/null 2>&1 || echo "$left"
  done >"$work/left.txt"
  [ ! -s "$work/left.txt" ] || fail "the purge left files behind: $(cat "$work/left.txt")"
  echo "package_test: apt: installed, used by a fresh user and purged without a trace"
fi
