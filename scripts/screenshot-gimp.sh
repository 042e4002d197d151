#!/usr/bin/env bash
# The GIMP plug-in's dialog under Xvfb, as docs/images/gimp-flare-dialog.png:
# GIMP opens a sample picture and runs plug-in-velune-flare interactively;
# the dialog window is captured with ImageMagick's import once it shows.
#
#   scripts/screenshot-gimp.sh [OUT.png]
#
# Uses build/native (override with VELUNE_NATIVE_BUILD) and a private GIMP
# profile whose plug-in-path holds the build tree's plug-in.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
. "$root/scripts/lib/checks.sh"
native=${VELUNE_NATIVE_BUILD:-$root/build/native}
out=${1:-$root/docs/images/gimp-flare-dialog.png}
sample=$native/tools/sample/velune-sample
require_files screenshot-gimp "build the native preset first" "$sample" \
  "$native/gimp_plugin/plug-ins/velune-gimp/velune-gimp"
require_tools screenshot-gimp gimp-2.10 Xvfb xdotool import

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-gimp-shot.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/profile"
printf '(plug-in-path "${gimp_plug_in_dir}/plug-ins:%s")\n' "$native/gimp_plugin/plug-ins" >"$work/profile/gimprc"
export GIMP2_DIRECTORY=$work/profile
"$sample" "$work/night.png" --width 480 --height 300

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1
gimp-2.10 -n -d -f -s -b "(begin $(cat "$root/scripts/lib/velune-gimp.scm") (let* ((image (car (file-png-load RUN-NONINTERACTIVE \"$work/night.png\" \"night.png\"))) (d (car (gimp-image-get-active-drawable image)))) (gimp-display-new image) (apply plug-in-velune-flare (append (list RUN-INTERACTIVE image d) (velune-args \"plug-in-velune-flare\" '())))))" >"$work/gimp.log" 2>&1 &
pids+=($!)

window=
for _ in $(seq 60); do
  window=$(xdotool search --name '^Velune Flare$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 1
done
if [ -z "$window" ]; then
  echo "screenshot-gimp: the dialog did not show; GIMP said:" >&2
  cat "$work/gimp.log" >&2
  exit 1
fi
xdotool mousemove 1279 899  # away from the dialog: no tooltip in the picture
sleep 3  # the preview's first render
mkdir -p "$(dirname "$out")"
import -window "$window" -strip "$out"
echo "screenshot-gimp: wrote $out"
