#!/usr/bin/env bash
# The GEGL operations through the real gegl program against velune-fx: for
# each case, `gegl IN.png -o OUT.png -- velune:FILTER PROPERTIES` with the
# module of the build on GEGL_PATH, and velune-fx with the same settings on
# the same picture; the decoded pixels must be equal. Both filters, every
# pattern, both source modes, settings outside the usual ranges (negative and
# huge Range and Value), a picture with transparent and partly transparent
# pixels, and grey, RGB and 16-bit pictures (grey and RGB converted to the
# operations' RGBA, 16-bit ones rendered at 16 bits); a 16-bit ramp between
# the 8-bit levels keeps every level far from the light. Three GEGL set-ups: its defaults, one thread with tiles of 16 x 8,
# eight threads with tiles of 8 x 8; the cases take them in turn, and the
# first ones of each filter run under all three. First of all, gegl's load
# and save alone must keep every pixel, or the comparisons would prove
# nothing.
#
#   scripts/tests/gegl-ops.sh
#
# Uses build/native (override with VELUNE_NATIVE_BUILD). gegl writes 16-bit
# PNG files; both files are decoded to 16-bit RGBA by ImageMagick, which
# widens 8-bit levels exactly (v x 257), so equal bytes mean equal pixels.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
. "$root/scripts/lib/build-tree.sh"
native=${VELUNE_NATIVE_BUILD:-$root/build/native}
fx=$native/tools/fx/velune-fx
sample=$native/tools/sample/velune-sample
module=$native/gegl_plugin/velune-gegl.so
require_files gegl-ops "build the native preset first" "$fx" "$sample" "$module"
require_tools gegl-ops gegl convert

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-gegl-ops.XXXXXX")
trap 'rm -rf "$work"' EXIT

# GEGL_PATH replaces GEGL's own plug-in folders: a private one holds the
# system's modules (the PNG loader and saver among them) and the build's in
# place of any installed Velune module.
GEGL_PATH=$(velune_gegl_dir "$work/gegl-plugins" "$module")
export GEGL_PATH
echo "gegl-ops: velune:flare and velune:twincle from $module"

"$sample" "$work/night.png" --width 160 --height 96
"$sample" "$work/alpha.png" --width 150 --height 90 --alpha
# The same kinds of picture in other PNG types, without colour chunks (GEGL
# reads gAMA, cHRM and iCCP as a colour space, and its own load and save then
# change the pixels); 16-bit levels of the form v x 257, which velune-fx's cut
# to 8 bits and GEGL's rounding both take to v.
plain=(-define png:exclude-chunk=all)
convert "$work/night.png" -channel G -separate -depth 8 -define png:color-type=0 "${plain[@]}" "$work/grey.png"
convert "$work/night.png" -alpha off -depth 8 -define png:color-type=2 "${plain[@]}" "$work/rgb.png"
convert "$work/alpha.png" -depth 16 "${plain[@]}" PNG64:"$work/wide.png"

failures=0
# same NAME A.png B.png: compares the decoded pixels of two files (a file
# that cannot be decoded gives no pixels and never compares equal).
same() {
  convert "$2" -depth 16 RGBA:"$work/a.rgba" 2>/dev/null || : >"$work/a.rgba"
  convert "$3" -depth 16 RGBA:"$work/b.rgba" 2>/dev/null || : >"$work/b.rgba"
  if [ -s "$work/a.rgba" ] && cmp -s "$work/a.rgba" "$work/b.rgba"; then
    return 0
  fi
  echo "gegl-ops: $1: DIFFERENT: $2 and $3" >&2
  failures=$((failures + 1))
  return 1
}

# GEGL set-ups: threads and tile size.
setups=("default:" "1:16x8" "8:8x8")
gegl_run() {
  local setup=$1 log=$2
  shift 2
  local threads=${setup%%:*} tiles=${setup#*:}
  local env=()
  [ "$threads" = default ] || env+=("GEGL_THREADS=$threads")
  [ -z "$tiles" ] || env+=("GEGL_TILE_SIZE=$tiles")
  # gegl's messages (GEGL's own leak reports at exit among them) go to the log.
  if ! env "${env[@]}" gegl "$@" >"$log" 2>&1; then
    cat "$log" >&2
    return 1
  fi
}

for picture in night.png alpha.png grey.png rgb.png wide.png; do
  gegl_run default: "$work/nop.log" "$work/$picture" -o "$work/nop.png" -- gegl:nop
  same "load and save of $picture" "$work/$picture" "$work/nop.png" || true
done

cases=0
# run_case NAME PICTURE FILTER "GEGL PROPERTIES" "VELUNE-FX OPTIONS" [all]
#   all: under every set-up, else under the next one in turn.
run_case() {
  local name=$1 picture=$2 filter=$3 props=$4 fxargs=$5 which=("${setups[$((cases % ${#setups[@]}))]}")
  [ "${6:-}" != all ] || which=("${setups[@]}")
  local fx_out=$work/$name.fx.png
  # shellcheck disable=SC2086
  "$fx" "$filter" "$work/$picture" "$fx_out" --quiet $fxargs
  local setup ok=1
  for setup in "${which[@]}"; do
    local out=$work/$name.${setup//[:x]/-}.png
    # shellcheck disable=SC2086
    gegl_run "$setup" "$work/$name.log" "$work/$picture" -o "$out" -- "velune:$filter" $props
    same "$name ($setup)" "$out" "$fx_out" || ok=0
  done
  cases=$((cases + 1))
  [ "$ok" = 0 ] || echo "gegl-ops: $name: equal (${which[*]})"
}

draw="source=draw draw-color=#ffc878"
fxdraw="--source draw --draw-color FFC878"
run_case flare-defaults night.png flare "" "" all
run_case flare-draw night.png flare "range=6 value=25 $draw" "--range 6 --value 25 $fxdraw" all
run_case flare-alpha alpha.png flare "range=4 value=40" "--range 4 --value 40" all
run_case flare-draw-alpha alpha.png flare "range=3 value=0 $draw" "--range 3 --value 0 $fxdraw"
run_case flare-beyond-picture night.png flare "range=200 value=3" "--range 200 --value 3"
for pattern in cross sunny snow diagonal; do
  run_case "twincle-$pattern" night.png twincle "pattern=$pattern range=14" "--pattern $pattern --range 14"
  run_case "twincle-$pattern-draw" night.png twincle "pattern=$pattern range=9 value=30 $draw" \
    "--pattern $pattern --range 9 --value 30 $fxdraw"
  run_case "twincle-$pattern-alpha" alpha.png twincle "pattern=$pattern range=5 value=20" \
    "--pattern $pattern --range 5 --value 20"
done
run_case twincle-defaults alpha.png twincle "" "" all
run_case twincle-snow-draw-alpha alpha.png twincle "pattern=snow range=14 $draw" "--pattern snow --range 14 $fxdraw" all
run_case twincle-beyond-picture night.png twincle "pattern=snow range=400" "--pattern snow --range 400"
# Threshold 0: earlier versions' defaults (the DLL's, see parity.sh), and the
# new controls, on every thread count and tile size.
run_case flare-today night.png flare "threshold=0" "--threshold 0" all
run_case twincle-today alpha.png twincle "threshold=0" "--threshold 0" all
run_case flare-tint-effect-only night.png flare "threshold=120 softness=60 light-color=tint tint=#3080ff effect-only=true" \
  "--threshold 120 --softness 60 --light-color tint --tint 3080FF --effect-only" all
run_case twincle-star night.png twincle "range=20 threshold=200 arms=6 angle=15 light-color=tinted tint=#ff8020" \
  "--range 20 --threshold 200 --arms 6 --angle 15 --light-color tinted --tint FF8020" all
run_case twincle-star-alpha-effect-only alpha.png twincle "arms=5 angle=-90 threshold=0 effect-only=true" \
  "--arms 5 --angle -90 --threshold 0 --effect-only" all
run_case flare-grey grey.png flare "range=7 value=20" "--range 7 --value 20"
run_case twincle-rgb rgb.png twincle "pattern=snow range=12" "--pattern snow --range 12"
run_case twincle-16-bit wide.png twincle "pattern=cross range=8 $draw" "--pattern cross --range 8 $fxdraw"
# Settings outside the usual ranges: the same pixels as velune-fx.
run_case flare-negative-range alpha.png flare "range=-5" "--range -5"
run_case flare-huge-range alpha.png flare "range=2147483647 value=1" "--range 2147483647 --value 1"
run_case flare-negative-value night.png flare "value=-40" "--value -40"
run_case flare-huge-value night.png flare "range=3 value=2147483647" "--range 3 --value 2147483647"
run_case twincle-negative-range alpha.png twincle "range=-1" "--range -1"
run_case twincle-lowest-range alpha.png twincle "range=-2147483648 value=-2147483648" \
  "--range -2147483648 --value -2147483648"
run_case twincle-huge-range alpha.png twincle "pattern=diagonal range=2147483647" \
  "--pattern diagonal --range 2147483647"

# A 16-bit grey ramp between the 8-bit levels, a light in one corner: GEGL
# renders it at 16 bits as velune-fx does, and the pixels far from the light
# keep all their levels.
/usr/bin/python3 - "$work/ramp16.png" <<'PY'
import sys
from PIL import Image
w, h = 256, 128
im = Image.new('I;16', (w, h))
im.putdata([65535 if x < 5 and y < 5 else (x * 97 + y * 211) % 50000 for y in range(h) for x in range(w)])
im.save(sys.argv[1])
PY
cases=$((cases + 1))
gegl_run default: "$work/ramp.log" "$work/ramp16.png" -o "$work/ramp.gegl.png" -- velune:flare range=10 ||
  failures=$((failures + 1))
"$fx" flare "$work/ramp16.png" "$work/ramp.fx.png" --quiet --range 10
same "16-bit ramp" "$work/ramp.gegl.png" "$work/ramp.fx.png" || true
far() { convert "$1" -channel R -separate +channel -crop 128x64+128+64 +repage -depth 16 gray:-; }
if [ "$(identify -format %z "$work/ramp.gegl.png")" != 16 ] || ! cmp -s <(far "$work/ramp.gegl.png") <(far "$work/ramp16.png") ||
  [ "$(far "$work/ramp.gegl.png" | convert -size 128x64 -depth 16 gray:- -format %k info:)" -lt 7000 ]; then
  echo "gegl-ops: 16-bit ramp: GEGL's output is not 16-bit or lost levels far from the light" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "gegl-ops: $failures comparison(s) of $cases cases differ" >&2
  exit 1
fi
echo "gegl-ops: all $cases cases equal"
