#!/usr/bin/env bash
# velune-fx end to end on the 6 MP bright picture (3000 x 2000, every pixel a
# light source), whole process, all cores: PNG in and out for Flare range 10
# and Twincle SunnyCross range 100 beside `vips copy` at zlib level 1, JPEG
# in and out at quality 92 (4:2:0, as velune-fx writes it) for Flare range
# 10, each run's peak resident memory beside 2.5 x the picture's RGBA size +
# 64 MiB, and the PNG output's size and bytes by thread count. Not run by CI; the figures go to bench/README.md.
#
#   scripts/bench-fx.sh [RUNS]       (default 10 runs per command)
#
# VELUNE_NATIVE_BUILD: the native build (default build/native). Needs
# hyperfine and vips.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${VELUNE_NATIVE_BUILD:-$root/build/native}")
fx=$build/tools/fx/velune-fx
bench=$build/bench/velune_bench
runs=${1:-10}
for f in "$fx" "$bench"; do
  [ -x "$f" ] || { echo "bench-fx: $f is missing (build the native preset first)" >&2; exit 1; }
done
for tool in hyperfine vips; do
  command -v "$tool" >/dev/null || { echo "bench-fx: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-bench-fx.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bench" --write-bright=bright.png
vips copy bright.png "bright.jpg[Q=92,subsample-mode=on]"
vips copy bright.png vips.png[compression=1]

mean_ms() {  # command...: hyperfine's mean in ms
  hyperfine -N -w 2 -r "$runs" --export-json "$work/h.json" "$*" >/dev/null 2>&1
  /usr/bin/python3 -c "import json; r = json.load(open('$work/h.json'))['results'][0]; print('%.0f ms (min %.0f)' % (r['mean'] * 1e3, r['min'] * 1e3))"
}
peak_mib() {  # command...: peak resident memory in MiB
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>&1
  echo "$(( $(tail -n1 "$work/rss") / 1024 )) MiB"
}

rgba_mib=$((3000 * 2000 * 4 / 1048576))
echo "bench-fx: bright 3000 x 2000, $(nproc) cores, $runs runs each; memory bound 2.5 x $rgba_mib MiB + 64 MiB = $((rgba_mib * 5 / 2 + 64)) MiB"
flare_png="$fx flare bright.png out.png --range 10 --quiet"
sunny_png="$fx twincle bright.png out.png --pattern sunny --range 100 --quiet"
flare_jpg="$fx flare bright.jpg out.jpg --range 10 --quality 92 --quiet"
printf '%-52s %-20s %s\n' "run" "time" "peak memory"
printf '%-52s %-20s %s\n' "PNG -> PNG, Flare range 10" "$(mean_ms $flare_png)" "$(peak_mib $flare_png)"
printf '%-52s %-20s %s\n' "PNG -> PNG, Twincle SunnyCross range 100" "$(mean_ms $sunny_png)" "$(peak_mib $sunny_png)"
printf '%-52s %-20s %s\n' "vips copy bright.png out.png[compression=1]" \
  "$(mean_ms vips copy bright.png out.png[compression=1])" "$(peak_mib vips copy bright.png out.png[compression=1])"
printf '%-52s %-20s %s\n' "JPEG -> JPEG quality 92, Flare range 10" "$(mean_ms $flare_jpg)" "$(peak_mib $flare_jpg)"
printf '%-52s %-20s %s\n' "PNG written by vips -> PNG, Flare range 10" \
  "$(mean_ms "$fx" flare vips.png out.png --range 10 --quiet)" "-"
for t in 1 4 0; do
  "$fx" flare bright.png "t$t.png" --range 10 --threads "$t" --quiet
done
cmp -s t1.png t4.png && cmp -s t1.png t0.png && same=yes || same=NO
echo "PNG output $(stat -c %s t1.png) bytes (the input, by the same writer: $(stat -c %s bright.png) bytes;" \
  "vips at level 1: $(stat -c %s vips.png) bytes); identical for 1, 4 and all threads: $same"
