#!/usr/bin/env bash
# The Windows zip as a user gets it: builds it with CPack from the win32
# build, unpacks it into an empty folder and uses only what came out of it:
# velune-host lists the plug-in and runs both filters under Wine with a
# Filters.ini beside velune-host.exe (the results must equal velune-fx's for
# the same settings), the version resources of both programs are read back
# through the system's version API and compared with the project version,
# and the notes are checked for the version and their Windows text form.
#
#   scripts/tests/package-zip.sh
#
# Uses build/win32 and build/native (override with VELUNE_WIN32_BUILD and
# VELUNE_NATIVE_BUILD); both presets must be configured and built.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
win32=$(cd "${VELUNE_WIN32_BUILD:-$root/build/win32}" && pwd)
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
reader=$win32/tests/win/version_info/velune_version_info.exe
sample=$native/tools/sample/velune-sample
fx=$native/tools/fx/velune-fx
require_files package-zip "build the native and win32 presets first" "$reader" "$sample" "$fx"
version=$(sed -n 's/^project(velune VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
export VELUNE_WINEPREFIX=${VELUNE_WINEPREFIX:-$win32/wineprefix}

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-package-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "package-zip: FAILED: $*" >&2
  failures=$((failures + 1))
}

(cd "$win32" && cpack -G ZIP -B "$work/cpack" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  echo "package-zip: cpack failed" >&2
  exit 1
}
zip=$work/cpack/velune-$version-win32.zip
[ -f "$zip" ] || { echo "package-zip: no $(basename "$zip") made" >&2; ls "$work/cpack" >&2; exit 1; }
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
dir=$work/unpacked/velune-$version-win32
echo "package-zip: $(basename "$zip") holds:"
(cd "$work/unpacked" && find . -type f | sort | sed 's/^/  /')
expected="CHANGELOG.txt LICENSE.txt install-en.txt install-ja.txt velune-host.exe velune_a.ppi"
got=$(cd "$dir" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$expected" ] || fail "the zip holds '$got', expected '$expected' in velune-$version-win32/"

cd "$dir"
wine_run() { "$root/scripts/wine-run.sh" "$@"; }

out=$(wine_run ./velune-host.exe --version | tr -d '\r')
[ "$out" = "velune-host $version" ] || fail "velune-host --version says '$out'"

list=$(wine_run ./velune-host.exe list velune_a.ppi | tr -d '\r')
printf '%s\n' "$list" | sed 's/^/  list: /'
grep -qx 'filters: 2' <<<"$list" || fail "list does not say 'filters: 2'"
grep -qxF "$(printf '0\tCamera|撮影効果\tTwincle...|光条...')" <<<"$list" || fail "list has no Twincle at index 0"
grep -qxF "$(printf '1\tCamera|撮影効果\tFlare...|透過光...')" <<<"$list" || fail "list has no Flare at index 1"

# Each filter through the unpacked host with settings from the Filters.ini
# beside it, against velune-fx with the same settings and threshold 0 (its
# photo defaults one option away from the DLL's results).
"$sample" "$work/in.png" --width 160 --height 90
run_case() {
  local name=$1 index=$2 ini=$3
  shift 3
  rm -f Filters.ini
  [ -z "$ini" ] || printf "$ini" >Filters.ini
  if ! wine_run ./velune-host.exe run velune_a.ppi "$index" "$work/in.png" "$work/$name-host.png" --quiet; then
    fail "$name: velune-host run failed"
    return
  fi
  "$fx" "$@" "$work/in.png" "$work/$name-fx.png" --quiet --threshold 0
  local differ
  differ=$(compare -metric AE "$work/$name-host.png" "$work/$name-fx.png" null: 2>&1 || true)
  [ "$differ" = 0 ] || fail "$name: velune-host and velune-fx differ in $differ pixels"
  differ=$(compare -metric AE "$work/in.png" "$work/$name-host.png" null: 2>&1 || true)
  [ "$differ" != 0 ] || fail "$name: the filter changed nothing"
  echo "package-zip: $name: velune-host run = velune-fx $*, $differ pixels changed"
}
run_case flare-defaults 1 "" flare
run_case flare-ini 1 '[vl_light]\r\nRange=4\r\nValue=30\r\nReplace=1\r\n' flare --range 4 --value 30
run_case twincle-snow 0 '[vl_twincle]\r\nRange=12\r\nValue=10\r\nReplace=1\r\nHoko=2\r\n' twincle --range 12 --pattern snow
rm -f Filters.ini

if ! wine_run "$reader" "$version" velune_a.ppi velune-host.exe >"$work/version.txt" 2>&1; then
  fail "the version resources do not match $version: $(tr -d '\r' <"$work/version.txt" | grep 'version_info:')"
fi
tr -d '\r' <"$work/version.txt" | grep -E 'fixed|040904e4 FileDescription' | sed 's/^/  /'

# The notes: the version filled in, CRLF line ends, the Japanese one marked
# as UTF-8 for Notepad.
for note in install-ja.txt install-en.txt LICENSE.txt CHANGELOG.txt; do
  if grep -q $'[^\r]$' "$note" || ! grep -q $'\r$' "$note"; then fail "$note has lines without CRLF"; fi
done
[ "$(head -c 3 install-ja.txt | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "install-ja.txt has no UTF-8 byte order mark"
for note in install-ja.txt install-en.txt; do
  grep -q "Velune $version " "$note" || fail "$note does not name version $version"
  grep -q '@' "$note" && fail "$note has an unfilled @ placeholder"
done

if [ "$failures" -gt 0 ]; then
  echo "package-zip: $failures failure(s)" >&2
  exit 1
fi
echo "package-zip: $(basename "$zip") unpacked, listed, run and its version $version read back"
