#!/usr/bin/env bash
# Thread scaling of the fast renderers, printed as two tables (not run by CI;
# a few minutes):
#
#   scripts/bench-threads.sh [--threads "4 8 15"] [--rounds N] [--runs N]
#                            [--size WxH] [--copy-size WxH] [--render-timer FILE]
#
# Builds a Release tree in build/bench-native and runs bench/render_timer on
# the generated pictures. For every thread count N (default 4, 8 and every
# core the shell may use), the same N cores (the first N of them, by
# taskset) run each case on one thread and on N threads, in turn, round
# after round (default 5 rounds of 5 renders); the table gives the medians:
#   1 thread, N threads   wall time of a render, ms
#   efficiency            1 thread / (N x N threads)
#   fastest runs'         the same of the fastest renders of all rounds (on
#                         a loaded machine, the runs least disturbed)
#   CPU 1, CPU N          CPU time (user + system) of the process during
#                         that render, ms: CPU N well above CPU 1 is work
#                         lost to the threads (contention, memory), a wall
#                         time well above CPU N / N is waiting
# The cases are those of velune_bench that take more than 50 ms on one
# thread at 3000 x 2000 (--size). The second table is the render on all N
# cores against a row-by-row memcpy of the same picture, bright, at
# --copy-size (default 6000x4000), Flare 10 and Twincle sunny 10. The third
# is the frames of a video host: 1920 x 1080 (--frame-size), night and
# bright, Flare 4 and 10, Twincle cross 4 and sunny 10, on one thread and with the thread count left to the
# renderer (--threads=0, as frei0r and velune-fx ask: the team starts its
# helpers once the work shows itself worth them), on every core.
# On a machine shared with other work, the efficiency says as much about the
# load as about the renderers: compare runs side by side, and trust the
# figures of a quiet machine. --render-timer times another tree's build of
# bench/render_timer.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cores=$(taskset -pc $$ | sed 's/.*: //')
all=$(python3 -c "import os; print(len(os.sched_getaffinity(0)))" 2>/dev/null || nproc)
counts=""
for n in 4 8 "$all"; do
  [ "$n" -le "$all" ] && case " $counts " in *" $n "*) ;; *) counts="$counts $n" ;; esac
done
rounds=5
runs=5
size=3000x2000
copy_size=6000x4000
frame_size=1920x1080
render_timer=
while [ "$#" -gt 0 ]; do
  case $1 in
    --threads) counts=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --copy-size) copy_size=${2:?}; shift 2 ;;
    --frame-size) frame_size=${2:?}; shift 2 ;;
    --render-timer) render_timer=$(realpath "${2:?}"); shift 2 ;;
    *) echo "bench-threads: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$render_timer" ]; then
  cmake -S "$root" -B "$root/build/bench-native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$root/build/bench-native" velune_render_timer >/dev/null
  render_timer=$root/build/bench-native/bench/render_timer
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first n cores of those the shell may use, as a taskset list.
core_set() {
  python3 - "$cores" "$1" <<'EOF'
import sys
cpus = []
for part in sys.argv[1].split(","):
    lo, _, hi = part.partition("-")
    cpus += range(int(lo), int(hi or lo) + 1)
print(",".join(map(str, cpus[: int(sys.argv[2])])))
EOF
}

# One line per round and case: threads picture case wall cpu (the median
# render of the round).
for round in $(seq "$rounds"); do
  for n in $counts; do
    set_n=$(core_set "$n")
    for picture in night bright; do
      if [ "$picture" = night ]; then cases="flare:40 twincle-sunny:100"; else
        cases="flare:10 flare:40 twincle-sunny:10 twincle-sunny:100"; fi
      for t in 1 "$n"; do
        taskset -c "$set_n" "$render_timer" --threads="$t" "$picture" "$size" "$runs" $cases |
          awk -v n="$n" -v t="$t" -v p="$picture" '{print n, t, p, $1, $3, $4, $2}' >>"$work/scaling"
      done
    done
  done
  n=${counts##* }
  taskset -c "$(core_set "$n")" "$render_timer" --threads="$n" --copy bright "$copy_size" "$runs" \
    flare:10 twincle-sunny:10 | awk -v n="$n" '{print n, $1, $3}' >>"$work/copy"
  # 0: no --threads, the renderer's choice.
  for t in 1 0; do
    flags=()
    [ "$t" = 1 ] && flags=(--threads=1)
    for picture in night bright; do
      taskset -c "$(core_set "$n")" "$render_timer" "${flags[@]}" "$picture" "$frame_size" "$runs" \
        flare:4 flare:10 twincle-cross:4 twincle-sunny:10 | awk -v t="$t" -v p="$picture" '{print t, p "/" $1, $3, $4}' >>"$work/frames"
    done
  done
done
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg), commit $commit," \
  "$render_timer"
echo

python3 - "$work/scaling" "$work/copy" "$size" "$copy_size" "$work/frames" "$frame_size" <<'EOF'
import statistics, sys
from collections import defaultdict
wall, cpu, fast = defaultdict(list), defaultdict(list), defaultdict(list)
for line in open(sys.argv[1]):
    n, t, picture, case, w, c, f = line.split()
    wall[(int(n), int(t), picture, case)].append(float(w))
    cpu[(int(n), int(t), picture, case)].append(float(c))
    fast[(int(n), int(t), picture, case)].append(float(f))
med = lambda xs: statistics.median(xs)
print(f"Thread scaling at {sys.argv[3]}, medians of {len(next(iter(wall.values())))} rounds (ms)\n")
print("| picture | case | N | 1 thread | N threads | efficiency | fastest runs' | CPU 1 | CPU N |")
print("|---|---|---|---|---|---|---|---|---|")
for n, t, picture, case in sorted(k for k in wall if k[1] != 1):
    one, many = med(wall[(n, 1, picture, case)]), med(wall[(n, n, picture, case)])
    best = min(fast[(n, 1, picture, case)]) / (n * min(fast[(n, n, picture, case)]))
    print(f"| {picture} | {case} | {n} | {one:.1f} | {many:.1f} | {one / (n * many):.2f} | {best:.2f} | "
          f"{med(cpu[(n, 1, picture, case)]):.0f} | {med(cpu[(n, n, picture, case)]):.0f} |")
copy = defaultdict(list)
for line in open(sys.argv[2]):
    n, case, w = line.split()
    copy[(int(n), case)].append(float(w))
n = next(iter(copy))[0]
c = med(copy[(n, "copy")])
print(f"\nOn {n} threads against a memcpy of the bright picture at {sys.argv[4]} (ms)\n")
print("| case | render | memcpy | render / memcpy |")
print("|---|---|---|---|")
for (m, case), ws in sorted(copy.items()):
    if case != "copy":
        print(f"| {case} | {med(ws):.1f} | {c:.2f} | {med(ws) / c:.1f} |")
frames = defaultdict(list)
for line in open(sys.argv[5]):
    t, case, w, c = line.split()
    frames[(int(t), case)].append((float(w), float(c)))
print(f"\nFrames of {sys.argv[6]} on {n} cores: one thread and the renderer's choice (--threads=0) (ms)\n")
print("| case | 1 thread | its choice | speed-up | efficiency | CPU 1 | CPU choice |")
print("|---|---|---|---|---|---|---|")
for case in sorted({case for _, case in frames}):
    one = med(w for w, _ in frames[(1, case)])
    auto = med(w for w, _ in frames[(0, case)])
    print(f"| {case} | {one:.2f} | {auto:.2f} | {one / auto:.2f} | {one / (n * auto):.2f} | "
          f"{med(c for _, c in frames[(1, case)]):.1f} | {med(c for _, c in frames[(0, case)]):.1f} |")
EOF
