#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 Kestrane developers
# Builds the Debian packages with dpkg-buildpackage from a copy of the
# sources, and checks them with lintian:
#   scripts/package.sh [OUT_DIR]     (default build/packages)
# OUT_DIR receives libkestrane0, libkestrane-dev, kestrane-keylist, kestrane,
# kestrane-client, kestrane-service and kestrane-doc (*.deb, with their -dbgsym companions) and lintian.txt.
# Fails when lintian --pedantic shows any tag that debian/*.lintian-overrides
# does not keep, or when licensecheck finds a licence other than the one
# debian/copyright gives.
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

# Lintian at its most exacting: errors, warnings, info and pedantic tags all
# fail the build, unless a package's lintian-overrides file keeps the tag
# with a comment that says why it must stay.
status=0
lintian --pedantic --display-info --fail-on error,warning,info,pedantic --tag-display-limit 0 \
  "$out"/*.deb >"$out/lintian.txt" 2>&1 || status=$?
grep -v '^running with root privileges' "$out/lintian.txt" || true
if [ "$status" -ne 0 ]; then
  echo "package: lintian reports tags that no override explains" >&2
  exit 1
fi

# Every file under /usr that a manual page or the service unit points the
# reader to is in one of the packages (a path with a placeholder is left out).
shipped=$(for deb in "$out"/*.deb; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done | sed 's|^\./|/|')
missing=""
for path in $(grep -ohE '/usr/[A-Za-z0-9._/-]+' doc/man/*.scd packaging/systemd/*.service | sort -u); do
  path=${path%_} # the closing mark of an scdoc underline
  case $path in */) grep -qxF "$path" <<<"$shipped" ;; *) grep -qx -e "$path" -e "$path.gz" <<<"$shipped" ;; esac ||
    missing+=" $path"
done
if [ -n "$missing" ]; then
  echo "package: named in the manual pages or the unit but in no package:$missing" >&2
  exit 1
fi

# Every file that names a licence names the project's own: licensecheck's
# findings must agree with debian/copyright (Apache-2.0 for every file).
licences=$(cd "$repo" && git ls-files -z | grep -zv -e '^tests/fuzz/corpus/' -e '^tests/data/' |
  xargs -0 licensecheck --shortname-scheme=spdx --machine | awk -F'\t' '{print $2}' | sort -u)
foreign=$(grep -vx -e 'Apache-2.0' -e 'UNKNOWN' <<<"$licences" || true)
if [ -n "$foreign" ]; then
  echo "package: licensecheck finds licences that debian/copyright does not name: $foreign" >&2
  exit 1
fi
grep -q '^License: Apache-2.0$' debian/copyright || {
  echo "package: debian/copyright does not name Apache-2.0" >&2
  exit 1
}
echo "package: $(ls "$out"/*.deb | wc -l) packages in $out, lintian --pedantic clean, licences agree"
