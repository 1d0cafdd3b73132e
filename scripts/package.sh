#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Builds the Debian packages with dpkg-buildpackage from a copy of the
# sources, and checks them with lintian:
#   scripts/package.sh [OUT_DIR]     (default build/packages)
# OUT_DIR receives libkestrane0, libkestrane-dev, kestrane, kestrane-client
# and kestrane-service (*.deb, with their -dbgsym companions) and lintian.txt.
# Fails when lintian reports an error, or a warning that the README's
# "Installing" section does not list with its reason, in a table headed
# "| Lintian warning | Package | Reason |".
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=${1:-build/packages}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# dpkg-buildpackage writes its results beside the source folder: a private
# copy keeps them out of the repository's parent.
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard |
  grep -zv '^tests/fuzz/corpus/' | tar -c --null -T - | tar -x -C "$work/src"

(cd "$work/src" &&
  DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
  tail -40 "$work/build.log" >&2
  echo "package: dpkg-buildpackage failed" >&2
  exit 1
}
rm -f "$out"/*.deb "$out"/*.ddeb
mv "$work"/*.deb "$out/"
find "$work" -maxdepth 1 -name '*.ddeb' -exec mv {} "$out/" \;
cp "$work"/*.changes "$work"/*.buildinfo "$out/"

# Every tag lintian shows, errors and warnings alike; --fail-on error makes
# an error fail here, and the README's list is checked for the warnings.
status=0
lintian --fail-on error --tag-display-limit 0 --display-level '>=warning' \
  "$out"/*.deb >"$out/lintian.txt" 2>&1 || status=$?
cat "$out/lintian.txt"
if [ "$status" -ne 0 ]; then
  echo "package: lintian reports errors" >&2
  exit 1
fi
listed=$(sed -n '/^## Installing/,/^## /p' README.md |
  awk '/^\| Lintian warning/ { t = 1; next } t && /^\|/ { print } t && !/^\|/ { t = 0 }' |
  grep -o '^| `[a-z0-9-]*`' | tr -d '|` ' || true)
unlisted=""
while read -r kind package tag _; do
  [ "$kind" = "W:" ] || continue
  grep -qx -- "$tag" <<<"$listed" || unlisted+=" ${package%:}:$tag"
done <"$out/lintian.txt"
if [ -n "$unlisted" ]; then
  echo "package: lintian warnings not listed in the README's Installing section:$unlisted" >&2
  exit 1
fi
echo "package: $(ls "$out"/*.deb | wc -l) packages in $out, lintian clean of errors"
