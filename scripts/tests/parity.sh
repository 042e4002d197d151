#!/usr/bin/env bash
# Parity of the two ways to run the filters: the real plug-in DLL under Wine,
# driven by velune-host.exe with its settings in Filters.ini, and the native
# velune-fx with the same settings as options. The two write PNG through
# different encoders, so their files must decode to identical pixels (read
# back by Python's PIL): Flare, all four Twincle patterns, both source modes,
# raw setting values, a rectangle away from the origin and a picture with
# transparent and partly transparent pixels.
#
#   scripts/tests/parity.sh
#
# Uses build/native and build/win32 (override with VELUNE_NATIVE_BUILD and
# VELUNE_WIN32_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
native=${VELUNE_NATIVE_BUILD:-$root/build/native}
win32=${VELUNE_WIN32_BUILD:-$root/build/win32}
fx=$native/tools/fx/velune-fx
sample=$native/tools/sample/velune-sample
host=$win32/tools/host/velune-host.exe
plugin=$win32/plugin/velune_a.ppi
require_files parity "build the native and win32 presets first" "$fx" "$sample" "$host" "$plugin"

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-parity.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The host and the plug-in are copied, so that Filters.ini beside the host is
# this script's own; Wine runs in the win32 build's prefix.
mkdir -p "$work/host"
cp "$host" "$plugin" "$work/host/"
export VELUNE_WINEPREFIX=${VELUNE_WINEPREFIX:-$win32/wineprefix}
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr '/' '\\')"; }

"$sample" "$work/night.png"
"$sample" "$work/alpha.png" --width 200 --height 120 --alpha
# The kinds of PNG that take the reader's other path: 16 bits a sample, Adam7
# interlacing (velune-fx through libspng, velune-host's Windows build through
# its own code), a palette and a 16-bit grey colour key.
require_tools parity convert
convert "$work/night.png" -depth 16 "PNG48:$work/night16.png"
convert "$work/alpha.png" -depth 16 -interlace PNG "PNG64:$work/alpha16-adam7.png"
convert "$work/night.png" -interlace PNG "PNG24:$work/night-adam7.png"
convert "$work/night.png" -colors 50 -interlace PNG "PNG8:$work/palette-adam7.png"
# Its levels the 8-bit ones widened (v x 257): velune-fx renders a 16-bit
# picture at 16 bits, velune-host at 8, and on such levels the two agree to
# the bit, whatever rounding a reader of the 16-bit output applies.
convert "$work/night.png" -colorspace gray -depth 8 -depth 16 -interlace PNG -transparent black "PNG:$work/grey16-key-adam7.png"

# same_pixels A B: both decode to the same size and 8-bit RGBA bytes
# (ImageMagick: a 16-bit sample as its nearest 8-bit level, so velune-fx's
# 16-bit output of a 16-bit picture compares with velune-host's 8 bits).
same_pixels() {
  [ "$(identify -format %wx%h "$1")" = "$(identify -format %wx%h "$2")" ] &&
    cmp -s <(convert "$1" -depth 8 rgba:-) <(convert "$2" -depth 8 rgba:-)
}

# to_utf16 LE|BE FILE: the file as a text editor saves it as "Unicode": CRLF
# line endings, UTF-16 with its byte order mark.
to_utf16() {
  local mark='\377\376'
  [ "$1" = BE ] && mark='\376\377'
  { printf "$mark"; sed 's/$/\r/' "$2" | iconv -f UTF-8 -t "UTF-16$1"; } >"$2.utf16" && mv "$2.utf16" "$2"
}

failures=0
cases=0
# ini_encoding=LE or BE before run_case: Filters.ini in UTF-16.
ini_encoding=
# case NAME PICTURE SECTION INI-KEYS FX-ARGS [HOST-ARGS...]
#   INI-KEYS: the section's lines, separated by spaces (Key=Value).
run_case() {
  local name=$1 picture=$2 section=$3 keys=$4 fxargs=$5
  shift 5
  local filter index
  if [ "$section" = vl_light ]; then filter=flare index=1; else filter=twincle index=0; fi
  {
    echo "[$section]"
    for kv in $keys; do echo "$kv"; done
  } >"$work/host/Filters.ini"
  if [ -n "$ini_encoding" ]; then to_utf16 "$ini_encoding" "$work/host/Filters.ini"; fi
  local dll_out=$work/$name.dll.png fx_out=$work/$name.fx.png
  # velune-fx with --threshold 0: its photo defaults one option away from
  # the DLL's results (every light source shines, as a Filters.ini means).
  # shellcheck disable=SC2086
  "$fx" "$filter" "$work/$picture" "$fx_out" --quiet --threshold 0 $fxargs "$@"
  "$root/scripts/wine-run.sh" "$work/host/velune-host.exe" run "$(winpath "$work/host/velune_a.ppi")" "$index" \
    "$(winpath "$work/$picture")" "$(winpath "$dll_out")" --quiet "$@"
  cases=$((cases + 1))
  if same_pixels "$dll_out" "$fx_out"; then
    echo "parity: $name: identical pixels"
  else
    echo "parity: $name: DIFFERENT: $dll_out and $fx_out" >&2
    failures=$((failures + 1))
  fi
}

away=--rect=37,21,401,250
run_case flare-defaults night.png vl_light "" ""
run_case flare-draw night.png vl_light "Range=6 Value=25 Replace=0" "--range 6 --value 25 --source draw" \
  --draw-color FFC878 "$away"
run_case flare-alpha alpha.png vl_light "Range=4 Value=40 Replace=1" "--range 4 --value 40"
run_case flare-draw-alpha alpha.png vl_light "Range=3 Value=0 Replace=7" "--range 3 --value 0 --replace 7" \
  --draw-color FFC878
for pattern in 0:cross 1:sunny 2:snow 3:diagonal; do
  hoko=${pattern%%:*} word=${pattern#*:}
  run_case "twincle-$word" night.png vl_twincle "Range=10 Value=10 Replace=1 Hoko=$hoko" "--pattern $word"
  run_case "twincle-$word-draw" night.png vl_twincle "Range=14 Value=30 Replace=0 Hoko=$hoko" \
    "--range 14 --value 30 --source draw --pattern $hoko" --draw-color FFC878 "$away"
  run_case "twincle-$word-alpha" alpha.png vl_twincle "Range=5 Value=20 Replace=1 Hoko=$hoko" \
    "--range 5 --value 20 --pattern $word" --rect=3,2,190,117
done
for picture in night16 alpha16-adam7 night-adam7 palette-adam7 grey16-key-adam7; do
  run_case "flare-$picture" "$picture.png" vl_light "Range=5 Value=30" "--range 5 --value 30"
done
run_case twincle-raw night.png vl_twincle "Range=7 Value=-3 Replace=2 Hoko=7" \
  "--range 7 --value -3 --replace 2 --pattern 7" --draw-color FFC878
# velune-fx reading the same Filters.ini instead of options.
run_case twincle-settings-file night.png vl_twincle "Range=9 Value=15 Replace=1 Hoko=2" \
  "--settings $work/host/Filters.ini"
for encoding in LE BE; do
  ini_encoding=$encoding run_case "flare-settings-utf16$encoding" night.png vl_light "Range=33 Value=12" \
    "--settings $work/host/Filters.ini"
done

if [ "$failures" -gt 0 ]; then
  echo "parity: $failures of $cases cases differ" >&2
  exit 1
fi
echo "parity: all $cases cases decode to identical pixels"
