#!/usr/bin/env bash
# A host executable whose path is longer than the 260 characters the module
# asks for: the path comes back cut, and the cut path names a parent
# directory. The module must take its settings neither from there nor from
# beside the executable (which it cannot name): it runs with the defaults.
#
#   long_host_path.sh HOST_TEST_EXE PLUGIN_WINPATH WINEPREFIX
set -euo pipefail

host_exe=$1
plugin=$2
export VELUNE_WINEPREFIX=$3
runner=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/wine-run.sh

base=$(mktemp -d /tmp/velune-long-path.XXXXXX)
trap 'rm -rf "$base"' EXIT
level2=$base/$(printf 'a%.0s' $(seq 100))/$(printf 'b%.0s' $(seq 90))
level3=$level2/$(printf 'c%.0s' $(seq 80))
mkdir -p "$level3"
cp "$host_exe" "$level3/host.exe"

# Wine shows the file as Z: plus the path with backslashes.
win_exe="Z:$(echo "$level3/host.exe" | tr '/' '\\')"
win_level2="Z:$(echo "$level2" | tr '/' '\\')"
if [ "${#win_exe}" -le 260 ] || [ "${#win_level2}" -ge 259 ] || [ "$((${#win_level2} + 1 + 80))" -lt 259 ]; then
  echo "long_host_path: the directories do not give the intended cut" >&2
  exit 1
fi

ini=$'[vl_light]\r\nReplace=0\r\n[vl_twincle]\r\nReplace=0\r\n'
printf '%s' "$ini" >"$level2/Filters.ini"
printf '%s' "$ini" >"$level3/Filters.ini"

# Probe 0 white, probe 1 the host colour: with the defaults (every visible
# non-black pixel a source) both glow in both filters, exit code 15; with
# either file (draw colour only) only probe 1 does, exit code 10.
set +e
"$runner" "$level3/host.exe" --render-child "$plugin" C08040 C08040 FFFFFF C08040
code=$?
set -e
if [ "$code" -ne 15 ]; then
  echo "long_host_path: child exit code $code, expected 15 (defaults)" >&2
  exit 1
fi
for f in "$level2/Filters.ini" "$level3/Filters.ini"; do
  if [ "$(cat "$f")" != "$(printf '%s' "$ini")" ]; then
    echo "long_host_path: $f was changed" >&2
    exit 1
  fi
done
echo "long_host_path: defaults used, no settings file read or written"
