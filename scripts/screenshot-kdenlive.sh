#!/usr/bin/env bash
# Kdenlive's effect list with the build's effect descriptions, under Xvfb, as
# docs/images/kdenlive-effects.png: Kdenlive starts with a private profile
# whose data folder holds the two effect files (and FREI0R_PATH the build's
# filters, without which it hides them), its Effects tab is opened and
# "velune" typed into the search field.
#
#   scripts/screenshot-kdenlive.sh [OUT.png]
#
# The clicks go to where Kdenlive's default layout puts the tab and the field
# on a 1400 x 900 screen.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/lib/checks.sh"
native=${VELUNE_NATIVE_BUILD:-$root/build/native}
out=${1:-$root/docs/images/kdenlive-effects.png}
effects=$native/frei0r_plugin/kdenlive
require_files screenshot-kdenlive "build the native preset first" \
  "$effects/frei0r_velune_flare.xml" "$effects/frei0r_velune_twincle.xml"
require_tools screenshot-kdenlive kdenlive dbus-run-session Xvfb xdotool import

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-kdenlive.XXXXXX")
chmod 700 "$work"
pids=()
cleanup() {
  local pid
  # Kdenlive first: its session bus ends with it.
  # Kdenlive does not end on SIGTERM.
  if [ -s "$work/kdenlive.pid" ]; then kill -KILL "$(cat "$work/kdenlive.pid")" 2>/dev/null || true; fi
  if [ -n "${session:-}" ]; then wait "$session" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/data/kdenlive/effects"
cp "$effects"/*.xml "$work/data/kdenlive/effects/"

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1
HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work \
  FREI0R_PATH=$native/frei0r_plugin:/usr/lib/frei0r-1 \
  dbus-run-session -- bash -c 'echo $$ >"$1"; exec kdenlive' bash "$work/kdenlive.pid" >"$work/kdenlive.log" 2>&1 &
session=$!

for _ in $(seq 90); do
  xdotool search --onlyvisible --name 'Kdenlive' >/dev/null 2>&1 && break
  sleep 1
done
sleep 5
xdotool mousemove 205 471 click 1  # the Effects tab
sleep 2
xdotool mousemove 204 78 click 1   # its search field
xdotool type --delay 50 velune
sleep 2
mkdir -p "$(dirname "$out")"
import -window root -crop 440x470+0+30 +repage -strip "$out"
echo "screenshot-kdenlive: wrote $out"
