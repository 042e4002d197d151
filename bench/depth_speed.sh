#!/usr/bin/env bash
# A 16-bit picture beside the same picture at 8 bits, whole velune-fx runs:
# rocket.jpg (python3-skimage) scaled to 6000 x 4000 by ImageMagick (which
# works at 16 bits, so the 16-bit TIFF holds levels between the 8-bit ones),
# written as an uncompressed RGB TIFF at 8 and at 16 bits, then
#
#   velune-fx flare in-8.tif out-8.tif     (8 bits in and out)
#   velune-fx flare in-16.tif out-16.tif   (16 bits in and out)
#   velune-fx flare in-16.tif out-16.png   (16 bits in, 16-bit PNG out)
#   the two TIFF runs again with --compression 0 (no deflate, which libtiff
#   runs on one thread over twice the bytes at 16 bits)
#
# with the photo defaults, all cores; each run's wall time and peak resident
# memory by /usr/bin/time, the median of the repeats.
#
#   bench/depth_speed.sh [repeats]     (default 3)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fx=${VELUNE_NATIVE_BUILD:-$root/build/native}/tools/fx/velune-fx
repeats=${1:-3}
[ -x "$fx" ] || { echo "depth_speed: build the native preset first" >&2; exit 1; }
command -v convert >/dev/null || { echo "depth_speed: install imagemagick" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velune-depth-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
rocket=/usr/lib/python3/dist-packages/skimage/data/rocket.jpg
convert "$rocket" -resize '6000x4000!' -depth 8 -compress none "$work/in-8.tif"
convert "$rocket" -resize '6000x4000!' -depth 16 -compress none "$work/in-16.tif"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for run in "in-8.tif out-8.tif" "in-16.tif out-16.tif" "in-16.tif out-16.png" \
  "in-8.tif raw-8.tif --compression 0" "in-16.tif raw-16.tif --compression 0"; do
  set -- $run
  extra=("${@:3}")
  : >"$work/times"
  : >"$work/memory"
  for _ in $(seq "$repeats"); do
    /usr/bin/time -f '%e %M' -o "$work/t" "$fx" flare "$work/$1" "$work/$2" --quiet "${extra[@]}"
    read -r seconds kib <"$work/t"
    echo "$seconds" >>"$work/times"
    echo "$kib" >>"$work/memory"
  done
  printf '%-40s %6s s  %6s MiB peak  (input %s MiB)\n' "$1 -> $2 ${extra[*]}" "$(median <"$work/times")" \
    "$(($(median <"$work/memory") / 1024))" "$(($(stat -c %s "$work/$1") >> 20))"
done
