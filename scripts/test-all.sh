#!/usr/bin/env bash
# Every test of the project: installs what is missing, configures, builds and
# tests the native, sanitize and win32 presets (the Windows tests run under
# Wine), then runs every executable scripts/tests/*.sh. Each step runs even
# when an earlier one failed; the script fails when any step failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

failed=()
passed=0
timings=()
begin=$SECONDS
step() {
  local label=$1
  shift
  echo "==> $label"
  local start=$SECONDS
  if "$@"; then
    echo "==> $label: ok ($((SECONDS - start)) s)"
    passed=$((passed + 1))
    timings+=("$(printf '%5d s  ok      %s' $((SECONDS - start)) "$label")")
  else
    echo "==> $label: FAILED ($((SECONDS - start)) s)"
    failed+=("$label")
    timings+=("$(printf '%5d s  FAILED  %s' $((SECONDS - start)) "$label")")
    return 1
  fi
}
# The steps with their times, and one line of totals: the log's last line.
summary() {
  echo "test-all: the steps, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $((SECONDS - begin)) s in all:"
  printf '  %s\n' "${timings[@]}"
  echo "${passed} passed, ${#failed[@]} failed"
}

step "install dependencies" bash scripts/install-deps.sh || { summary; exit 1; }

# ctest runs as many tests at once as the preset says, but no more than the
# machine has cores: on a small machine the tests then take the time their
# work takes instead of crowding each other towards their time limits.
cores=$(nproc)
for preset in native sanitize win32; do
  jobs=$(sed -n "s/.*\"name\": \"$preset\", \"configurePreset\".*\"jobs\": \([0-9]*\).*/\1/p" CMakePresets.json)
  jobs=${jobs:-$cores}
  [ "$jobs" -le "$cores" ] || jobs=$cores
  step "$preset: configure" cmake --preset "$preset" &&
    step "$preset: build" cmake --build --preset "$preset" &&
    step "$preset: test" ctest --preset "$preset" -j "$jobs"
done

for script in scripts/tests/*.sh; do
  [ -f "$script" ] || continue
  if [ -x "$script" ]; then
    step "$script" "$script"
  else
    echo "==> $script: skipped (not executable)"
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "test-all: ${#failed[@]} step(s) failed:"
  printf '  %s\n' "${failed[@]}"
  summary
  exit 1
fi
echo "test-all: everything passed"
summary
