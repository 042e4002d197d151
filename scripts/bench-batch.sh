#!/usr/bin/env bash
# The batch benchmark of velune-fx: 100 pictures of 1000 x 1000 pixels, every
# pixel a light source (crops of the bench's "bright" picture), run as one
# batch on every core, against the sum of the render times alone divided by
# the cores. The render times come from the raw-frame mode on one thread: the
# same 100 pictures as bare RGBA frames, read and written by threads of their
# own, so that its wall time is the renders' and nothing else. As cores that
# all work at once share caches and memory, the renders alone are also timed
# as the batch runs them (a stream of frames per core, one thread each).
#
#   scripts/bench-batch.sh [FILTER OPTIONS...]   (default: flare, range 10)
#   VELUNE_BATCH_FORMAT=jpg scripts/bench-batch.sh   JPEG in and out (default png)
#
# Builds a Release tree in build/bench-native. Prints one line per figure and
# the ratio batch / (render sum / cores), which should stay within 1.3. Not
# run by CI: it takes about a minute and wants an otherwise idle machine.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
native="$root/build/bench-native"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
filter=(flare --range 10)
[ "$#" -gt 0 ] && filter=("$@")
cores=$(nproc)
count=100
format=${VELUNE_BATCH_FORMAT:-png}

cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$native" velune_bench velune-fx >/dev/null
fx="$native/tools/fx/velune-fx"

"$native/bench/velune_bench" --write-bright="$work/bright.png"
mkdir -p "$work/in" "$work/out"
for i in $(seq 0 $((count - 1))); do
  x=$(( (i % 10) * 200 ))
  y=$(( (i / 10) * 100 ))
  convert "$work/bright.png" -crop "1000x1000+$x+$y" +repage -define png:compression-level=1 -quality 92 \
    "$work/in/p$i.$format"
done
# The same pictures as one stream of raw frames.
for i in $(seq 0 $((count - 1))); do
  convert "$work/in/p$i.$format" -depth 8 rgba:-
done >"$work/frames.rgba"
# And cut into one stream per core, for the renders alone run as the batch
# runs them: one picture per core at a time, each on one thread.
perCore=$(( (count + cores - 1) / cores ))
mkdir -p "$work/parts"
split -b $((1000 * 1000 * 4 * perCore)) "$work/frames.rgba" "$work/parts/part"

best() {  # "wall cpu" in seconds of the fastest of three runs of the command
  local wall cpu best="" bestCpu=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
    read -r wall user sys < <(tail -1 "$work/time.txt")
    cpu=$(awk "BEGIN{print $user + $sys}")
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; bestCpu=$cpu; fi
  done
  echo "$best $bestCpu"
}

read -r renders _ < <(best sh -c "'$fx' ${filter[*]} --raw 1000x1000 --threads 1 <'$work/frames.rgba' >/dev/null")
read -r batch batchCpu < <(best "$fx" "${filter[@]}" "$work"/in/*."$format" --out-dir "$work/out" --quiet)
read -r rawAll _ < <(best sh -c "'$fx' ${filter[*]} --raw 1000x1000 <'$work/frames.rgba' >/dev/null")
read -r rawParallel _ < <(best sh -c "for p in '$work'/parts/part*; do '$fx' ${filter[*]} --raw 1000x1000 --threads 1 <\$p >/dev/null & done; wait")
ls "$work/out" | wc -l | grep -qx "$count" || { echo "bench-batch: not every output written" >&2; exit 1; }

echo "filter:                          ${filter[*]}"
echo "pictures:                        $count of 1000 x 1000 ($format in, $format out)"
echo "cores:                           $cores (load average before: $(cut -d' ' -f1 /proc/loadavg))"
echo "sum of render times (1 thread):  $renders s"
echo "  / cores:                       $(awk "BEGIN{printf \"%.2f\", $renders / $cores}") s"
echo "batch, every core:               $batch s wall, $batchCpu s CPU"
echo "renders alone, every core:       $rawParallel s (raw frames, one stream of one thread per core)"
echo "raw frames, every core:          $rawAll s (one stream, each frame on every core)"
echo "batch / (render sum / cores):    $(awk "BEGIN{printf \"%.2f\", $batch * $cores / $renders}") (at most 1.3 on an idle machine)"
echo "batch CPU / render sum:          $(awk "BEGIN{printf \"%.2f\", $batchCpu / $renders}") (what reading and writing add, and cores sharing caches)"
echo "batch / renders alone:           $(awk "BEGIN{printf \"%.2f\", $batch / $rawParallel}")"
