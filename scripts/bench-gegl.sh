#!/usr/bin/env bash
# The GEGL operations through the gegl program, whole process (start, PNG
# load, filter, 16-bit PNG save) on a 6000 x 4000 photo-like picture in which
# every pixel is a light source: velune:flare range=10 beside gegl:bloom
# radius=10, with the same input and output files, best of three runs each;
# also velune:twincle range=10 (sunny) and gegl:nop for the cost of loading
# and saving alone. The goal: Flare at least 3 times as fast as bloom.
#
#   scripts/bench-gegl.sh
#
# Builds a Release tree in build/bench-native. The picture is the bright
# picture of velune_bench (3000 x 2000, a sky-like gradient with noise and
# no black pixel) doubled by ImageMagick with a linear filter, which keeps
# every channel at 1 or more.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native="$root/build/bench-native"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$native" velune_bench velune_gegl >/dev/null

"$native/bench/velune_bench" --write-bright="$work/bright3000.png"
convert "$work/bright3000.png" -filter Triangle -resize '6000x4000!' -depth 8 PNG32:"$work/bright.png"

system_ops=$(pkg-config --variable=pluginsdir gegl-0.4)
export GEGL_PATH="$native/gegl_plugin:$system_ops"

best() {  # best wall time in seconds of the command, three runs
  local t best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time.txt")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

run() { best gegl "$work/bright.png" -o "$work/out.png" -- "$@"; }

flare=$(run velune:flare range=10)
twincle=$(run velune:twincle range=10)
bloom=$(run gegl:bloom radius=10)
nop=$(run gegl:nop)

echo "gegl, 6000 x 4000, every pixel a light source, whole process, best of 3 ($(nproc) cores):"
printf '  %-28s %7.2f s\n' "velune:flare range=10" "$flare" "velune:twincle range=10" "$twincle" \
  "gegl:bloom radius=10" "$bloom" "gegl:nop (load and save)" "$nop"
ratio=$(awk -v a="$bloom" -v b="$flare" 'BEGIN { printf "%.1f", a / b }')
verdict=met
awk -v r="$ratio" 'BEGIN { exit !(r >= 3) }' || verdict="NOT met"
echo "  bloom / flare: ${ratio}x (goal at least 3x: $verdict)"
