#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Builds the libFuzzer targets with clang into build-fuzz/ and runs them.
#   scripts/fuzz.sh                      every target for 60 seconds each
#   scripts/fuzz.sh all 600              every target for ten minutes each
#   scripts/fuzz.sh profile_file 3600    one target for an hour
# New inputs go to build-fuzz/corpus/<target>/, crashers to
# build-fuzz/artifacts/<target>/. A crasher, once fixed, is copied into
# tests/fuzz/corpus/<target>/ so that ctest replays it from then on.
# Extra libFuzzer flags for a target live in tests/fuzz/<target>.options.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}
cmake -S . -B build-fuzz -G Ninja -DKESTRANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
if [ "$target" != all ]; then
  cmake --build build-fuzz --target "fuzz_$target"
  targets=("$target")
else
  cmake --build build-fuzz --target fuzzers
  targets=()
  for f in build-fuzz/bin/fuzz_*; do
    case $f in */fuzz_replay_*) ;; *) targets+=("${f##*/fuzz_}") ;; esac
  done
fi

# Scratch files on a memory file system when there is one: saves flush to disk.
scratch=/tmp
if [ -w /dev/shm ]; then scratch=/dev/shm; fi

for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  options=()
  if [ -f "tests/fuzz/$t.options" ]; then read -r -a options <"tests/fuzz/$t.options"; fi
  echo "fuzz: $t for ${seconds}s"
  TMPDIR=$scratch "build-fuzz/bin/fuzz_$t" "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" \
    -max_total_time="$seconds" -artifact_prefix="build-fuzz/artifacts/$t/" -print_final_stats=1 \
    ${options[@]+"${options[@]}"}
done
