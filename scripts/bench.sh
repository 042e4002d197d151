#!/usr/bin/env bash
# The benchmark of the fast renderers, printed as one table:
#
#   scripts/bench.sh            everything (about 10 minutes: the plain
#                               renderers are slow on the bright picture)
#   scripts/bench.sh --quick    without the plain renderers' runs
#
# Builds a Release tree in build/bench-native (and, when the mingw-w64 cross
# compiler and Wine are there, build/bench-win32), runs bench/velune_bench on
# the generated 3000 x 2000 "night" and "bright" pictures, times the whole
# velune-fx run of Twincle SunnyCross range 100 on bright.png against a plain
# read and rewrite of the same PNG by gmic, and times PBF_Execute of the 32-bit
# DLL under Wine on the bright Flare range 40 case.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1
native="$root/build/bench-native"
win="$root/build/bench-win32"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$native" velune_bench velune-fx >/dev/null

"$native/bench/velune_bench" --write-bright="$work/bright.png"

filter='.*'
[ "$quick" = 1 ] && filter='-.*/reference.*'
VELUNE_BENCH_PNG="$work/bright.png" "$native/bench/velune_bench" \
  --benchmark_filter="$filter" --benchmark_format=json --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json >/dev/null 2>"$work/bench.log" || { cat "$work/bench.log" >&2; exit 1; }

# Whole runs, best of three: velune-fx against gmic's read and rewrite.
best() {  # best wall time in seconds of the command, three runs
  local t best=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1
    t=$(tail -1 "$work/time.txt")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
  done
  echo "$best"
}
fx_time=$(best "$native/tools/fx/velune-fx" twincle "$work/bright.png" "$work/fx.png" --pattern sunny --range 100 --quiet)
gmic_time=none
if command -v gmic >/dev/null; then
  gmic_time=$(best gmic "$work/bright.png" -o "$work/gmic.png")
fi

# The 32-bit DLL under Wine.
wine_ms=none
if command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  if cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
       -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1 && ninja -C "$win" velune_a velune_dll_timer >/dev/null 2>&1; then
    mkdir -p "$work/win"
    cp "$win"/plugin/velune_a.ppi "$win"/bench/dll_timer.exe "$work/win/"
    # The wrapper keeps the prefix and lets a crash end the run at once.
    export VELUNE_WINEPREFIX="$win/wineprefix"
    wine_ms=$(cd "$work/win" && "$root/scripts/wine-run.sh" dll_timer.exe velune_a.ppi bright 3000x2000 5 flare:40 \
      2>/dev/null | tr -d '\r' | cut -f2) || wine_ms=none
  fi
fi

python3 "$root/bench/bench_table.py" "$work/bench.json" "$fx_time" "$gmic_time" "$wine_ms"
