#!/usr/bin/env bash
# The installed Kestrane, as a newcomer gets it:
#   package_test.sh BUILD_DIR          cmake --install into a prefix, and the
#                                      Debian package unpacked into a folder;
#                                      each runs `kestrane --help` and files
#                                      with the reference service it holds.
#   package_test.sh BUILD_DIR --apt    also `apt-get install ./kestrane_*.deb`
#                                      (root only; the package is purged at
#                                      the end) and the same from /usr/bin,
#                                      run as an unprivileged user.
# Everything else happens in a private folder; the services listen on
# loopback only and are stopped on every way out.
set -euo pipefail

build=$(cd "$1" && pwd)
apt_mode=0
[ "${2:-}" = "--apt" ] && apt_mode=1

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-package-test.XXXXXX")
service_pid=""
apt_installed=0
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  if [ "$apt_installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y kestrane >/dev/null 2>&1 || true
  fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# In --apt mode the filer is another user, who must reach the programs here.
[ "$apt_mode" -eq 1 ] && chmod a+rx "$work"

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# Runs a command as the filer: as root in --apt mode, as an unprivileged user,
# so that /usr/bin is not writable and the keyrings go to $XDG_DATA_HOME.
as_filer() {
  if [ "$(id -u)" -eq 0 ] && [ "$apt_mode" -eq 1 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

# Files examples-like text with the reference service from the programs in $1.
# $2 names the run in messages.
round_trip() {
  local bin=$1 name=$2
  local run="$work/run-$name"
  mkdir -p "$run/home" "$run/config" "$run/data" "$run/tmp"
  [ "$apt_mode" -eq 1 ] && chmod -R a+rwx "$run"
  export HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" TMPDIR="$run/tmp"
  export KESTRANE_PASSPHRASE="package test phrase"
  unset KESTRANE_FILER_PASSWORD

  as_filer "$bin/kestrane" --help >"$run/help.txt" || fail "$name: kestrane --help failed"
  grep -q "64  usage error" "$run/help.txt" || fail "$name: --help lacks the exit statuses"
  [ -x "$bin/../libexec/kestrane/kestrane-keylist" ] || fail "$name: no kestrane-keylist in libexec/kestrane"

  "$bin/kestrane-service" init "$run/svc" --agency PKG-AGENCY >/dev/null ||
    fail "$name: kestrane-service init failed"
  printf 'filer pw\n' | "$bin/kestrane-service" add-filer "$run/svc" PKG-FILER >/dev/null
  # The agency's trust file, installed where the filer points KESTRANE_TRUSTED_KEYS.
  cp "$run/svc/trusted-keys.asc" "$run/trusted-keys.asc"
  chmod a+r "$run/trusted-keys.asc"
  "$bin/kestrane-service" serve "$run/svc" --listen 127.0.0.1:0 >"$run/service.out" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$run/service.out" && break
    sleep 0.1
  done
  local host
  host=$(sed -n 's/^listening on //p' "$run/service.out" | head -1)
  [ -n "$host" ] || fail "$name: the service did not start: $(cat "$run/service.out")"

  printf '<SUBMISSION>\n<TYPE>10-Q\n</SUBMISSION>\n' >"$run/q.pdp"
  chmod a+r "$run/q.pdp"
  local status=0
  printf 'filer pw\n' | KESTRANE_TRUSTED_KEYS="$run/trusted-keys.asc" as_filer \
    "$bin/kestrane" upload "$run/q.pdp" --method tcp --host "$host" --agency PKG-AGENCY \
    --filer-id PKG-FILER --password-stdin >"$run/upload.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name: upload ended with $status: $(cat "$run/upload.txt")"
  grep -q "Server response : ACCEPTED" "$run/upload.txt" || fail "$name: no verdict"
  ls "$run/svc/inbox/"*.pdp >/dev/null 2>&1 || fail "$name: the service stored nothing"
  if [ "$apt_mode" -eq 1 ] && [ "$name" = apt ]; then
    # /usr/bin is not the filer's: the keyrings are in the data folder.
    [ -f "$run/data/kestrane/pubring.pgp" ] || fail "$name: keyrings not in \$XDG_DATA_HOME/kestrane"
  fi

  kill "$service_pid"
  wait "$service_pid" 2>/dev/null || true
  service_pid=""
  echo "package_test: $name: --help and an accepted upload"
}

# 1. cmake --install into a prefix.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/kestrane bin/MVload bin/kestrane-service libexec/kestrane/kestrane-keylist bin/MVload.html \
  include/kestrane.h share/applications/MVload.desktop; do
  [ -e "$work/prefix/$f" ] || fail "prefix: $f is missing"
done
ls "$work/prefix"/lib*/libkestrane.so.0 >/dev/null 2>&1 || fail "prefix: libkestrane.so.0 is missing"
round_trip "$work/prefix/bin" prefix

# 2. The Debian package, unpacked.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
deb=$(ls "$work"/package/kestrane_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for p in librnp0 libqt6widgets6 libssl3 gnupg; do
  case "$depends" in *"$p"*) ;; *) fail "package: Depends lacks $p ($depends)" ;; esac
done
dpkg-deb -x "$deb" "$work/root"
round_trip "$work/root/usr/bin" unpacked

# 3. Installed for real.
if [ "$apt_mode" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "--apt needs root"
  cp "$deb" "$work/kestrane.deb"
  DEBIAN_FRONTEND=noninteractive apt-get install -y "$work/kestrane.deb" >"$work/apt.log" 2>&1 ||
    fail "apt-get install failed: $(cat "$work/apt.log")"
  apt_installed=1
  round_trip /usr/bin apt
fi
