#!/usr/bin/env bash
# The 32-bit DLL under Wine against the native render calls, on large
# pictures, printed as one table (not run by CI: it takes many minutes):
#
#   scripts/bench-wine.sh [--sizes "WxH ..."] [--pictures "grey bright night"]
#                         [--timeout SECONDS] [--dll FILE] [--render-timer FILE]
#
# Builds Release trees in build/bench-native (render_timer) and
# build/bench-win32 (velune_a.ppi and dll_timer.exe, the timer large-address
# aware), then, for every size and picture (default 3000x2000, 10000x10000
# and 16000x12000; grey, bright and night), times Flare range 10 and 40 and
# Twincle SunnyCross range 10 and 100, render only, the picture built in
# memory: natively on all cores (render_timer) and through PBF_Execute of the
# DLL under Wine (dll_timer). Each case runs in a process of its own under a
# time limit (default 300 s), shown as "> N s" when it is reached. The
# columns:
#   native, dll     fastest render in ms (3 runs at 3000x2000, else 2)
#   dll/native      the DLL's time over the native one
#   dll/px vs 6MP   the DLL's time per pixel over the same case's at 3000x2000
#   extra MiB       peak committed memory of the DLL's process during the
#                   render above what it held before (near 0: the plain
#                   renderer ran, the fast one's memory could not be had)
# --dll and --render-timer take a DLL and a native timer built elsewhere (to
# measure another tree's renderers with the same timers).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sizes="3000x2000 10000x10000 16000x12000"
pictures="grey bright night"
limit=300
dll=
render_timer=
while [ "$#" -gt 0 ]; do
  case $1 in
    --sizes) sizes=${2:?}; shift 2 ;;
    --pictures) pictures=${2:?}; shift 2 ;;
    --timeout) limit=${2:?}; shift 2 ;;
    --dll) dll=$(realpath "${2:?}"); shift 2 ;;
    --render-timer) render_timer=$(realpath "${2:?}"); shift 2 ;;
    *) echo "bench-wine: unknown argument $1" >&2; exit 2 ;;
  esac
done
cases="flare:10 flare:40 twincle-sunny:10 twincle-sunny:100"
native="$root/build/bench-native"
win="$root/build/bench-win32"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$render_timer" ]; then
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$native" velune_render_timer >/dev/null
  render_timer=$native/bench/render_timer
fi
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$win" velune_a velune_dll_timer >/dev/null
mkdir -p "$work/win"
cp "$win/bench/dll_timer.exe" "$work/win/"
cp "${dll:-$win/plugin/velune_a.ppi}" "$work/win/velune_a.ppi"
export VELUNE_WINEPREFIX="$win/wineprefix"

# run LABEL COMMAND...: prints the command's output for one case, or the
# case with "> N s" (time limit), "no memory" (the buffers could not be
# allocated) or "failed".
run() {
  local label=$1 status=0
  shift
  timeout --kill-after=10 "$limit" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
  case $status in
    0) tr -d '\r' <"$work/out.txt" ;;
    124 | 137) printf '%s\t> %s s\n' "$label" "$limit" ;;
    3) printf '%s\tno memory\n' "$label" ;;
    *) printf '%s\tfailed (%s)\n' "$label" "$(tr -d '\r' <"$work/err.txt" | head -1)" ;;
  esac
}

: >"$work/results.tsv"
for size in $sizes; do
  runs=2
  [ "$size" = 3000x2000 ] && runs=3
  for picture in $pictures; do
    for c in $cases; do
      echo "bench-wine: $size $picture $c" >&2
      nat=$(run "$c" "$render_timer" "$picture" "$size" "$runs" "$c" | cut -f2)
      dll_line=$(cd "$work/win" && run "$c" "$root/scripts/wine-run.sh" dll_timer.exe velune_a.ppi "$picture" "$size" \
        "$runs" "$c")
      printf '%s\t%s\t%s\t%s\t%s\n' "$size" "$picture" "$c" "$nat" "$(cut -f2- <<<"$dll_line")" >>"$work/results.tsv"
    done
  done
done

python3 - "$work/results.tsv" <<'EOF'
import sys

rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def pixels(size):
    w, h = size.split("x")
    return int(w) * int(h)


small = {}
for size, picture, case, nat, dll, *extra in rows:
    if size == "3000x2000" and number(dll) is not None:
        small[(picture, case)] = number(dll) / pixels(size)

head = ("size", "picture", "case", "native ms", "dll ms", "dll/native", "dll/px vs 6MP", "extra MiB")
table = []
for size, picture, case, nat, dll, *extra in rows:
    n, d = number(nat), number(dll)
    ratio = "%.2fx" % (d / n) if n and d is not None else "-"
    base = small.get((picture, case))
    per_pixel = "%.2fx" % (d / pixels(size) / base) if base and d is not None else "-"
    table.append((size, picture, case, nat, dll, ratio, per_pixel, extra[0] if extra else "-"))
widths = [max(len(r[i]) for r in [head] + table) for i in range(len(head))]
for r in [head] + table:
    print("  ".join(c.ljust(w) if i < 3 else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
EOF
