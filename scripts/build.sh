#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Configures and builds Kestrane.
#   scripts/build.sh             everything (programs, MVload, tests, benchmarks) in build/
#   scripts/build.sh --programs  only the library and the programs that need no Qt
#                                (kestrane, kestrane-service, kestrane-keylist) in build/
#   scripts/build.sh --sanitize  everything with AddressSanitizer and UndefinedBehaviorSanitizer
#                                in build-asan/
#   scripts/build.sh --threads   the session tests and what they run, with ThreadSanitizer, in
#                                build-tsan/
# The compiler's output goes to BUILD_DIR/build.log; on failure its end is shown.
# With CI set, warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build
flags=(-DKESTRANE_CLIENT=ON -DKESTRANE_TESTS=ON -DKESTRANE_BENCH=ON)
targets=()
case "${1:-}" in
--sanitize)
  dir=build-asan
  flags+=(-DKESTRANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  ;;
--threads)
  dir=build-tsan
  flags=(-DKESTRANE_CLIENT=ON -DKESTRANE_TESTS=ON -DKESTRANE_BENCH=OFF -DKESTRANE_TSAN=ON
    -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  targets=(--target kestrane_session_tests kestrane-service kestrane-keylist kestrane-parallel-upload
    service_transfer_test)
  ;;
--programs)
  flags=(-DKESTRANE_CLIENT=OFF -DKESTRANE_TESTS=OFF -DKESTRANE_BENCH=OFF)
  targets=(--target kestrane kestrane_cli kestrane-service kestrane-keylist)
  ;;
"") ;;
*)
  echo "build.sh: unknown option $1 (options: --programs, --sanitize, --threads)" >&2
  exit 64
  ;;
esac
if [ -n "${CI:-}" ]; then flags+=(-DKESTRANE_WERROR=ON); fi

mkdir -p "$dir"
log="$dir/build.log"
if ! { cmake -S . -B "$dir" -G Ninja "${flags[@]}" && cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"; } >"$log" 2>&1; then
  grep -E -B2 -A8 'error|FAILED' "$log" | tail -60 >&2 || tail -40 "$log" >&2
  echo "build.sh: the build failed; the whole output is in $log" >&2
  exit 1
fi
if grep -q 'warning:' "$log"; then
  grep -A4 'warning:' "$log" >&2
  echo "build.sh: the build has compiler warnings (whole output in $log)" >&2
fi
