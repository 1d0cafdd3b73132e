#!/usr/bin/env bash
# The demo: builds Kestrane and files a sample filing onto a "diskette" (a
# folder standing for drive A:), through a small host that uses only the
# library's public interface. Everything happens in a fresh temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/drive-a" "$work/config" "$work/tmp"
cat > "$work/q4-2026.pdp" <<'FILING'
<SUBMISSION>
<TYPE>10-Q
<FILER-ID>DEMO-FILER
<PERIOD>2026-12-31
</SUBMISSION>
FILING

echo "== Filing $work/q4-2026.pdp onto drive A: ($work/drive-a)"
status=0
HOME="$work" XDG_CONFIG_HOME="$work/config" TMPDIR="$work/tmp" KESTRANE_DRIVE_A="$work/drive-a" \
  build/bin/kestrane-diskette-demo "$work/q4-2026.pdp" || status=$?

echo "== Drive A: now holds:"
ls -l "$work/drive-a"
cmp "$work/q4-2026.pdp" "$work/drive-a/q4-2026.pdp" && echo "== The copy is byte for byte the filing."
echo "== Settings the library saved at exit ($work/config/kestrane-diskette-demo.INI):"
cat "$work/config/kestrane-diskette-demo.INI"
exit "$status"
