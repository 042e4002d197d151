#!/usr/bin/env bash
# Frames per second of the frei0r filters inside ffmpeg at 1920 x 1080, beside
# `-vf null` and ffmpeg's own `gblur=sigma=10` on the same input, all in one
# run:
#
#   scripts/bench-frei0r.sh [FRAMES]     FRAMES per night run (default 300;
#                                        the bright runs take a fifth)
#
# Builds a Release tree in build/bench-native. The pictures are the renderer
# benchmark's, cut to 1920 x 1080: "night" (black with about 0.5 % lights in
# small clusters) and "bright" (photo-like, every pixel a light source); and
# "city", the sample city at night (black with about 1.4 % lights). Each is
# decoded once, made rgba (the filters' own pixel format, so that ffmpeg
# converts nothing per frame) and repeated by ffmpeg's loop filter: the
# figures hold the filter, not the PNG decoder. Goals: night and city at
# least 100 frames/s, bright at least 20.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-300}
build="$root/build/bench-native"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" velune_flare velune_twincle velune-sample velune_bench >/dev/null
export FREI0R_PATH="$build/frei0r_plugin"

for picture in night bright; do
  "$build/bench/velune_bench" --write-$picture="$work/$picture-full.png"
  ffmpeg -nostdin -v error -i "$work/$picture-full.png" -vf crop=1920:1080:0:0 "$work/$picture.png"
done
"$build/tools/sample/velune-sample" "$work/city.png" --width 1920 --height 1080

# fps PICTURE FRAMES FILTER: frames per second of ffmpeg's whole run (wall
# time as ffmpeg's -benchmark reports it), the picture repeated FRAMES times
# through FILTER into the null muxer.
fps() {
  local rtime
  rtime=$(ffmpeg -nostdin -hide_banner -benchmark -i "$1" -vf "format=rgba,loop=loop=-1:size=1,$3" -frames:v "$2" \
    -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')
  awk -v n="$2" -v t="$rtime" 'BEGIN { printf "%.0f", n / t }'
}

# The filters at Range 10, Value 10 and threshold 0 (every visible non-black
# pixel a light source, as the pictures above are described), not the photo
# defaults, whose threshold leaves only the highlights.
flare='frei0r=velune_flare:0.1|0.1|n|0xFFFFFF|0'
twincle='frei0r=velune_twincle:0.1|0.1|n|0xFFFFFF|0.25|0'

printf '%-7s  %-34s  %9s  %s\n' picture filter frames/s goal
for picture in night city bright; do
  n=$frames goal=100
  [ "$picture" = bright ] && n=$((frames / 5)) goal=20
  for row in "null;null;" "gblur=sigma=10;gblur, sigma 10;" "$flare;velune_flare, range 10;$goal" \
             "$twincle;velune_twincle, sunny, range 10;$goal"; do
    IFS=';' read -r filter label target <<<"$row"
    printf '%-7s  %-34s  %9s  %s\n' "$picture" "$label" "$(fps "$work/$picture.png" "$n" "$filter")" \
      "${target:+>= $target}"
  done
done
echo "($(nproc) cores reported; $(uptime | sed 's/.*load average/load average/'))"
