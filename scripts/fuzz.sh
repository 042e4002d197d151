#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each of them.
#
#   scripts/fuzz.sh [seconds-per-fuzzer] [target...]
#
# Default: 300 seconds for each of ini_fuzz, lenient_fuzz, bounded_copy_fuzz,
# render_fuzz and the picture readers' png_fuzz, png_spng_fuzz, jpeg_fuzz,
# tiff_fuzz, webp_fuzz and host_png_fuzz, on all cores but one (one job per core), starting from the
# seed corpus fuzz/corpus/<target>/ and the dictionary fuzz/<target>.dict. New
# corpus entries collect in the build directory, not in the repository; a
# crash is saved as build/fuzz/artifacts/<target>/crash-* (copy it into
# fuzz/regressions/<target>/ once the fault is fixed: the replay test of the
# native build runs every file there). Prints the executions run and the
# crashes found per target and fails when any target found one.
#
# Environment: VELUNE_FUZZ_BUILD (build directory, default build/fuzz),
# VELUNE_FUZZ_JOBS (parallel fuzzing jobs per target, default: cores - 1).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(ini_fuzz lenient_fuzz bounded_copy_fuzz render_fuzz
                                      png_fuzz png_spng_fuzz jpeg_fuzz tiff_fuzz webp_fuzz host_png_fuzz)
build=${VELUNE_FUZZ_BUILD:-$root/build/fuzz}
cores=$(nproc)
jobs=${VELUNE_FUZZ_JOBS:-$(( cores > 1 ? cores - 1 : 1 ))}

cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" --target "${targets[@]}" -- -j"$cores" > "$build/build.log" 2>&1; then
  tail -n 40 "$build/build.log" >&2
  echo "fuzz: the build failed" >&2
  exit 1
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

total_execs=0
total_crashes=0
printf '%-20s %12s %8s\n' target executions crashes > "$build/summary.txt"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  logs="$build/logs/$t"
  mkdir -p "$corpus" "$artifacts" "$logs"
  rm -f "$logs"/*.log
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  # The picture readers may take no more than an input of 64 KiB can fill:
  # they read under a memory budget of 48 MiB (fuzz/picture_fuzz.cpp), so one
  # block of 96 MiB or more is a buffer sized by a header the data cannot
  # fill (the PNG reader's first 64 MiB of room on a pipe, reserved and not
  # touched, stays below it).
  limits=(-max_len=4096)
  case $t in
    png_fuzz|png_spng_fuzz|jpeg_fuzz|tiff_fuzz|webp_fuzz|host_png_fuzz) limits=(-max_len=65536 -malloc_limit_mb=96) ;;
  esac
  before=$(find "$artifacts" -type f | wc -l)
  # Every job runs for the full time; -fork would restart them on a crash.
  set +e
  (cd "$logs" && "$build/$t" "$corpus" "$root/fuzz/corpus/$t" -max_total_time="$seconds" \
      -timeout=20 -rss_limit_mb=2048 "${limits[@]}" -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "${dict[@]}" -jobs="$jobs" -workers="$jobs" >/dev/null 2>&1)
  set -e
  execs=0
  for log in "$logs"/fuzz-*.log; do
    [ -f "$log" ] || continue
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    execs=$(( execs + ${n:-0} ))
  done
  after=$(find "$artifacts" -type f | wc -l)
  crashes=$(( after - before ))
  total_execs=$(( total_execs + execs ))
  total_crashes=$(( total_crashes + crashes ))
  printf '%-20s %12d %8d\n' "$t" "$execs" "$crashes" >> "$build/summary.txt"
  if [ "$crashes" -gt 0 ]; then
    echo "fuzz: $t found $crashes crashing input(s) in $artifacts:" >&2
    grep -h -A3 -E 'ERROR|check failed|runtime error' "$logs"/fuzz-*.log | head -n 20 >&2 || true
  fi
done
printf '%-20s %12d %8d\n' total "$total_execs" "$total_crashes" >> "$build/summary.txt"
cat "$build/summary.txt"
[ "$total_crashes" -eq 0 ]
