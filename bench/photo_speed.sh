#!/usr/bin/env bash
# Whole-process times on a photograph beside the peers, in one run:
# rocket.jpg (python3-skimage) scaled to 6000 x 4000, JPEG quality 92, every
# tool reading it and writing a JPEG, with the photo defaults:
#
#   velune-fx twincle            beside GIMP 2.10's Sparkle (gimp-console -i -b)
#   velune-fx flare              beside gegl ... -- gegl:bloom
#   gegl ... -- velune:flare     beside the same bloom
#   velune-fx flare/twincle --threshold 0 beside the photo defaults (a
#   threshold must never be slower)
#
#   bench/photo_speed.sh [repeats]     (default 3; prints the median of each)
#
# Needs the native build, gegl, gimp-console-2.10, ImageMagick's convert and
# python3-skimage.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=${VELUNE_NATIVE_BUILD:-$root/build/native}
fx=$native/tools/fx/velune-fx
module=$native/gegl_plugin/velune-gegl.so
repeats=${1:-3}
for tool in gegl gimp-console-2.10 convert; do
  command -v "$tool" >/dev/null || { echo "photo_speed: install $tool" >&2; exit 1; }
done
[ -x "$fx" ] && [ -f "$module" ] || { echo "photo_speed: build the native preset first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-photo-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
convert /usr/lib/python3/dist-packages/skimage/data/rocket.jpg -resize '6000x4000!' -quality 92 "$work/in.jpg"
export GEGL_PATH="$(dirname "$module"):$(pkg-config --variable=pluginsdir gegl-0.4)"

# GIMP's Sparkle with its dialog's defaults.
sparkle="(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE \"$work/in.jpg\" \"in.jpg\")))
                (drawable (car (gimp-image-get-active-layer image))))
  (plug-in-sparkle RUN-NONINTERACTIVE image drawable 0.01 0.5 20 4 15 1.0 0 0 0 FALSE FALSE FALSE 0)
  (gimp-file-save RUN-NONINTERACTIVE image drawable \"$work/gimp.jpg\" \"gimp.jpg\")
  (gimp-image-delete image))"

declare -A runs=(
  [fx-twincle]="$fx twincle $work/in.jpg $work/fx-t.jpg --quiet"
  [fx-twincle-threshold-0]="$fx twincle $work/in.jpg $work/fx-t0.jpg --quiet --threshold 0"
  [fx-flare]="$fx flare $work/in.jpg $work/fx-f.jpg --quiet"
  [fx-flare-threshold-0]="$fx flare $work/in.jpg $work/fx-f0.jpg --quiet --threshold 0"
  [gegl-velune-flare]="gegl $work/in.jpg -o $work/gegl-f.jpg -- velune:flare"
  [gegl-bloom]="gegl $work/in.jpg -o $work/bloom.jpg -- gegl:bloom"
)
order=(fx-twincle fx-twincle-threshold-0 fx-flare fx-flare-threshold-0 gegl-velune-flare gegl-bloom gimp-sparkle)
declare -A times
for ((r = 0; r < repeats; ++r)); do
  for name in "${order[@]}"; do
    start=$(date +%s.%N)
    if [ "$name" = gimp-sparkle ]; then
      gimp-console-2.10 -i -d -f -b "$sparkle" -b '(gimp-quit 0)' >/dev/null 2>&1
    else
      ${runs[$name]} >/dev/null 2>&1
    fi
    times[$name]+="$(echo "$(date +%s.%N) - $start" | bc) "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
declare -A m
for name in "${order[@]}"; do
  m[$name]=$(median "${times[$name]}")
  printf '%-24s median %6.2f s   (%s)\n' "$name" "${m[$name]}" "${times[$name]% }"
done
ratio() { echo "scale=1; $1 / $2" | bc; }
echo "velune-fx twincle vs GIMP Sparkle:   $(ratio "${m[gimp-sparkle]}" "${m[fx-twincle]}")x faster"
echo "velune-fx flare vs gegl:bloom:       $(ratio "${m[gegl-bloom]}" "${m[fx-flare]}")x faster"
echo "gegl velune:flare vs gegl:bloom:     $(ratio "${m[gegl-bloom]}" "${m[gegl-velune-flare]}")x faster"
