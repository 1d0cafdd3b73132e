#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Installs what is missing, builds, and runs the whole test suite: once in the
# ordinary build and once under AddressSanitizer and UndefinedBehaviorSanitizer;
# the session tests (label "sessions") also under ThreadSanitizer. In CI (or
# with --load) the ordinary build's suite also runs under load: each test up
# to three times, with twice as many at once as there are cores, so that a
# test that depends on timing fails here rather than after it lands.
# Quiet on success: one line a pass. Each pass's whole output is kept in
# build/test-logs/; a failing pass prints its failing tests in full.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)
logs=$PWD/build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log

# run_pass NAME BUILD_DIR [ctest options...]
run_pass() {
  local name=$1 dir=$2 log="$logs/$1.log" started status=0
  shift 2
  started=$(date +%s)
  ctest --test-dir "$dir" --output-on-failure "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    # Everything but the passed tests' lines and the lines that say a test
    # started: the failures with their output, and the summary.
    grep -Ev -e '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' -e '^ +Start +[0-9]+: ' \
      "$log" >&2 || true
    echo "test.sh: the $name pass failed (whole output in $log)" >&2
    exit 1
  fi
  echo "$name: $(grep -E 'tests passed' "$log" | tail -1) in $(($(date +%s) - started)) s"
}

# The library, the programs and their tests build without Qt too: that
# configuration is configured here (cheap) so that a dependency on MVload
# does not creep into a test outside tests/client.
cmake -S . -B build-noclient -G Ninja -DKESTRANE_CLIENT=OFF -DKESTRANE_TESTS=ON \
  -DKESTRANE_BENCH=OFF >"$logs/configure-noclient.log" 2>&1 || {
  tail -30 "$logs/configure-noclient.log" >&2
  echo "test.sh: configuring without the client failed (whole output in $logs/configure-noclient.log)" >&2
  exit 1
}
echo "configure without the client: done"
scripts/build.sh
echo "build: done (output in build/build.log)"
run_pass normal build --parallel "$jobs" --timeout 300
if [ -n "${CI:-}" ] || [ "${1:-}" = "--load" ]; then
  run_pass load build --repeat until-fail:3 --parallel $((2 * jobs)) --timeout 300
fi

# In CI (root, CI set), the Debian packages are also built, checked, installed
# with apt-get, used from /usr/bin by a fresh user, and purged again. Not on
# a shared development machine.
if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ]; then
  tests/install/package_test.sh build --apt >"$logs/packages.log" 2>&1 || {
    tail -40 "$logs/packages.log" >&2
    echo "test.sh: the package test failed (whole output in $logs/packages.log)" >&2
    exit 1
  }
  echo "packages: built, lintian --pedantic clean, installed, used and purged"
fi

scripts/build.sh --sanitize
echo "sanitizer build: done (output in build-asan/build.log)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_pass sanitizers build-asan --parallel "$jobs" --timeout 600
# Many sessions on many threads: only the session tests, to keep CI short.
# The Qt libraries are not built for the sanitizer: what they hand between
# their own threads is suppressed there, and only there (tests/tsan_qt.supp).
scripts/build.sh --threads
echo "thread sanitizer build: done (output in build-tsan/build.log)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan_qt.supp \
  run_pass threads build-tsan -L sessions --parallel "$jobs" --timeout 900
echo "test.sh: all passes green; logs in $logs"
