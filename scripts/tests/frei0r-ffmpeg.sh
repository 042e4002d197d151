#!/usr/bin/env bash
# The frei0r filters inside the real hosts: ffmpeg's frei0r filter renders
# five frames of its testsrc2 pattern with velune_flare.so or velune_twincle.so,
# velune-fx renders the same frames from PNG with the same settings, and every
# frame must come out byte-identical. Covers both filters, every pattern, both
# source modes (with drawing colours that occur in the frames), the defaults
# and parameters beyond [0, 1]. Then one run through melt's frei0r service.
#
#   scripts/tests/frei0r-ffmpeg.sh
#
# Uses build/native (override with VELUNE_NATIVE_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
. "$root/scripts/lib/build-tree.sh"
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
fx=$native/tools/fx/velune-fx
plugins=$native/frei0r_plugin
require_files frei0r-ffmpeg "build the native preset first" "$fx" "$plugins/velune_flare.so" "$plugins/velune_twincle.so"
require_tools frei0r-ffmpeg ffmpeg melt
export FREI0R_PATH=$plugins

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-frei0r.XXXXXX")
trap 'rm -rf "$work"' EXIT
# ffmpeg looks in FREI0R_PATH first and melt only there; a private home and
# MLT data folder keep a user's or an installed Velune's copies out.
HOME=$(velune_private_home "$work/home")
MLT_DATA=$(velune_mlt_data "$work/mlt-data" "$plugins"/mlt/*.yml)
export HOME MLT_DATA
echo "frei0r-ffmpeg: the plug-ins of $plugins"
cd "$work"

# The frames as the filter sees them: ffmpeg hands frei0r filters of the
# red-green-blue-alpha model its frames converted to rgba (testsrc2 itself
# comes as yuv420p, so alpha is 255 everywhere). The reference frames take the
# same conversion and go to PNG without loss. Rows of 320 pixels are 1280
# bytes, a multiple of ffmpeg's row alignment: frei0r frames have no pitch,
# and ffmpeg hands over its padded rows as they are.
width=320 height=240 frames=5
source=(-f lavfi -i "testsrc2=size=${width}x${height}:rate=10" -frames:v "$frames")
ffmpeg -nostdin -v error "${source[@]}" -vf format=rgba -pix_fmt rgba in-%d.png
ffmpeg -nostdin -v error "${source[@]}" -vf format=rgba -f rawvideo -pix_fmt rgba in.raw
frame_bytes=$((width * height * 4))

failures=0
fail() {
  echo "frei0r-ffmpeg: FAILED: $*" >&2
  failures=$((failures + 1))
}

# compare LABEL GOT EXPECTED: the first frame that differs, if any.
compare() {
  local label=$1 got=$2 expected=$3 first
  if [ "$(stat -c %s "$got")" -ne "$(stat -c %s "$expected")" ]; then
    fail "$label: $(stat -c %s "$got") bytes, expected $(stat -c %s "$expected")"
    return
  fi
  cmp -s "$got" "$expected" && return
  first=$(cmp "$got" "$expected" | awk '{sub(",", "", $5); print $5}') || true
  fail "$label: frame $(((first - 1) / frame_bytes + 1)) differs from velune-fx (byte $first)"
}

# lit LABEL GOT INPUT: the filter changed the frames, so that a drawing-colour
# case is known to have found its colour.
lit() {
  if cmp -s "$2" "$3"; then fail "$1: no light source found; the case proves nothing"; fi
}

# check FILTER PARAMS SOURCES VELUNE-FX-OPTIONS...: ffmpeg's run with the
# frei0r parameters (| separated, in the filter's order) against velune-fx
# on each frame. SOURCES "some" also asks that the filter changed the frames.
check() {
  local filter=$1 params=$2 sources=$3
  shift 3
  local label="$filter${params:+:$params}" graph="frei0r=velune_$filter${params:+:$params}" i
  if ! ffmpeg -nostdin -v error "${source[@]}" -vf "$graph" -f rawvideo -pix_fmt rgba got.raw -y 2>ffmpeg.txt; then
    fail "$label: ffmpeg failed: $(head -3 ffmpeg.txt)"
    return
  fi
  for ((i = 1; i <= frames; ++i)); do
    "$fx" "$filter" "in-$i.png" "fx-$i.png" --quiet "$@"
  done
  ffmpeg -nostdin -v error -i fx-%d.png -f rawvideo -pix_fmt rgba expected.raw -y
  compare "$label" got.raw expected.raw
  if [ "$sources" = some ]; then lit "$label" got.raw in.raw; fi
}

# Parameters: range, value (x 100 up to 0.5, the knee), draw-color-only (y/n), draw-color, and for
# Twincle the pattern by quarters; the rest at their photo defaults, but for
# the drawing-colour cases, whose colours are no highlights: threshold 0. Orange fe7f00, grey 808080 and 44b9bb are
# colours of the testsrc2 frames; the drawing colour goes through frei0r's
# float components and must come back as the same bytes.
check flare "" some
check flare "0.14|0.29|n|black" some --range 14 --value 29
check flare "0.12|0.5|y|0xfe7f00|0" some --range 12 --value 50 --source draw --draw-color fe7f00 --threshold 0
check flare "0.1|0.1|y|0x010203|0" none --source draw --draw-color 010203 --threshold 0
check twincle "" some
check twincle "0.14|0.1|n|black|0" some --range 14 --pattern cross
check twincle "0.1|0.2|n|black|0.25" some --value 20 --pattern sunny
check twincle "0.2|0.3|n|black|0.5" some --range 20 --value 30 --pattern snow
check twincle "0.3|0.2|n|black|0.75" some --range 30 --value 20 --pattern diagonal
check twincle "0.2|0.5|y|0x808080|0.2|0" some --range 20 --value 50 --source draw --draw-color 808080 --pattern cross --threshold 0
check twincle "0.2|0.5|y|0x808080|0.4|0" some --range 20 --value 50 --source draw --draw-color 808080 --pattern sunny --threshold 0
check twincle "0.25|0.4|y|0x44b9bb|0.7|0" some --range 25 --value 40 --source draw --draw-color 44b9bb --pattern snow --threshold 0
check twincle "0.2|0.6|y|0xfe7f00|1|0" some --range 20 --value 240 --source draw --draw-color fe7f00 --pattern diagonal --threshold 0
# Range and Value above the knee of their scale: 50 + (x - 0.5) x 1900, so
# 0.75 is 525 and 1 is 1000.
check flare "0.75|0.55|n|black" some --range 525 --value 145 --threshold 0
check twincle "1|0.51|n|black|0.25|0" some --range 1000 --value 69 --pattern sunny --threshold 0
# The new controls after the settings record's: threshold, softness (x 255),
# light-color (thirds), tint, then Twincle's arms (x 16) and angle (x 360),
# then effect-only. Threshold 0 gives earlier versions' light (the DLL's).
check flare "0.1|0.1|n|white|0" some --threshold 0
check twincle "0.14|0.1|n|black|0|0" some --range 14 --pattern cross --threshold 0
check flare "0.1|0.1|n|white|0.4|0.2|0.5|0x3080ff|y" some --threshold 102 --softness 51 --light-color tinted \
  --tint 3080ff --effect-only
check twincle "0.2|0.3|n|white|0.25|0.8|0.1|0|0x3080ff|0.375|0.125|n" some --range 20 --value 30 --threshold 204 \
  --softness 26 --arms 6 --angle 45
# Beyond [0, 1], as frei0r=velune_flare:14 gives it: clamped to its ends.
check twincle "7|-2|n|black|-1" some --range 1000 --value 0 --pattern cross
check flare "-0.5|3|n|black" none --range 0  # value 1000, moot without a glow

# melt: its frei0r service on the first frame as a still, parameters set by
# name, written as PNG at the picture's own size (melt's default profile would
# scale it).
melt -silent -quiet in-1.png out=0 \
  -filter frei0r.velune_twincle range=0.3 value=0.5 pattern=0.5 draw-color-only=1 draw-color=0x808080ff threshold=0 \
  -consumer avformat:melt.png vcodec=png pix_fmt=rgba width=$width height=$height progressive=1 \
  sample_aspect_num=1 sample_aspect_den=1 </dev/null >melt.txt 2>&1 || true
if [ ! -s melt.png ]; then
  fail "melt wrote no picture: $(head -3 melt.txt)"
else
  "$fx" twincle in-1.png fx-melt.png --quiet --range 30 --value 50 --pattern snow --source draw --draw-color 808080 \
    --threshold 0
  head -c "$frame_bytes" in.raw >in-1.raw
  ffmpeg -nostdin -v error -i melt.png -f rawvideo -pix_fmt rgba melt.raw
  ffmpeg -nostdin -v error -i fx-melt.png -f rawvideo -pix_fmt rgba fx-melt.raw
  compare "melt frei0r.velune_twincle" melt.raw fx-melt.raw
  lit "melt frei0r.velune_twincle" melt.raw in-1.raw
fi

if [ "$failures" -gt 0 ]; then
  echo "frei0r-ffmpeg: $failures case(s) failed" >&2
  exit 1
fi
echo "frei0r-ffmpeg: ok"
