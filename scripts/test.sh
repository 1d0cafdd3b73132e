#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Installs what is missing, builds, and runs the whole test suite: once in the
# ordinary build and once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300

# In CI (root, CI set), the Debian package is also installed with apt-get,
# used from /usr/bin, and purged again. Not on a shared development machine.
if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ]; then
  tests/install/package_test.sh build --apt
fi

scripts/build.sh --sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs" --timeout 600
