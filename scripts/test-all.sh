#!/usr/bin/env bash
# Every test of the project: installs what is missing, configures, builds and
# tests the native, sanitize and win32 presets (the Windows tests run under
# Wine), then runs every executable scripts/tests/*.sh. Each step runs even
# when an earlier one failed; the script fails when any step failed.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

failed=()
step() {
  local label=$1
  shift
  echo "==> $label"
  local start=$SECONDS
  if "$@"; then
    echo "==> $label: ok ($((SECONDS - start)) s)"
  else
    echo "==> $label: FAILED ($((SECONDS - start)) s)"
    failed+=("$label")
    return 1
  fi
}

step "install dependencies" bash scripts/install-deps.sh || exit 1

for preset in native sanitize win32; do
  step "$preset: configure" cmake --preset "$preset" &&
    step "$preset: build" cmake --build --preset "$preset" &&
    step "$preset: test" ctest --preset "$preset"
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
  exit 1
fi
echo "test-all: everything passed"
