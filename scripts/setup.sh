#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Installs the Debian packages Kestrane needs. Safe to run again: when
# everything is already there it does nothing.
#   scripts/setup.sh            what building, testing and packaging need
#   scripts/setup.sh --programs only what building and running the programs
#                               needs (the demo: no Qt, no test tools)
set -euo pipefail

# Building the library, kestrane, kestrane-service and kestrane-keylist, and
# running them (the service's init runs GnuPG). A new dependency of a program
# goes here and into Build-Depends in debian/control.
programs=(
  build-essential cmake ninja-build pkg-config
  libssl-dev            # MD5 through OpenSSL's EVP interface
  librnp-dev            # OpenPGP
  libsqlite3-dev        # the filing journal
  nettle-dev            # the service's older password hashes (PBKDF2-HMAC-SHA256)
  libargon2-dev         # the service's password hash (Argon2id)
  libcli11-dev          # command-line parsing
  libpq-dev             # the service's PostgreSQL store
  gnupg                 # kestrane-service init certifies with GnuPG; the demo checks a receipt
)
# The desktop client, the tests, the benchmarks and the packages.
everything=(
  "${programs[@]}"
  git
  qt6-base-dev          # the desktop client
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  socat                 # independent peers in tests
  postgresql-15 haproxy # the service's store and balancer, run for real by the tests
  python3               # the conformance kit (tests/conformance), on GnuPG
  rnp                   # the rnp command-line tool: baseline of the encryption benchmark
  xvfb xauth            # real windows for GUI checks
  openbox               # a window manager on Xvfb, for the placement test
  xdotool               # real key events for the desktop test
  at-spi2-core python3-pyatspi dbus-daemon  # the screen reader's view of the client, on a session bus
  appstream             # appstreamcli validates the client's metainfo
  fonts-liberation      # Liberation Mono, metric-compatible with Courier New
  clang-format
  systemd               # systemd-analyze verify checks the service unit
  clang-14 libclang-rt-14-dev   # libFuzzer targets (scripts/fuzz.sh)
  debhelper lintian licensecheck  # the Debian packages (scripts/package.sh) and their checks
  scdoc                 # the manual pages, from doc/man/*.scd
  libmicrohttpd-dev     # the service's metrics, health and status page over HTTP
  prometheus            # promtool checks the metrics the service writes
  chromium              # a real browser loads the status page in the tests
)

packages=("${everything[@]}")
if [ "${1:-}" = "--programs" ]; then
  packages=("${programs[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
