#!/usr/bin/env bash
# Twincle's custom star on dense light, whole velune-fx runs, all cores: noise
# at threshold 0 without one-per-highlight (every pixel a light source), the
# Cross pattern beside four arms at 0 degrees (the same bytes), sixteen arms
# at 7.3 degrees, and the same star on faint light (7 % of the pixels dim
# sources, the gather's hardest density). Wall time of one run each, cut at
# TIMEOUT seconds. Not run by CI; the figures go to bench/README.md.
#
#   scripts/bench-star.sh [FX [TIMEOUT]]    (default: the native build's velune-fx, 300 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fx=${1:-$root/build/native/tools/fx/velune-fx}
limit=${2:-300}
[ -x "$fx" ] || { echo "bench-star: $fx is missing (build the native preset first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-bench-star.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
/usr/bin/python3 - <<'PY'
import numpy as np
from PIL import Image
r = np.random.default_rng(3)
Image.fromarray(r.integers(0, 256, (1080, 1920, 3), dtype=np.uint8)).save("noise1080.png")
Image.fromarray(r.integers(0, 256, (2000, 3000, 3), dtype=np.uint8)).save("noise3000.png")
faint = np.zeros((1080, 1920, 3), np.uint8)
lit = r.random((1080, 1920)) < 0.07
faint[lit] = r.integers(1, 8, (int(lit.sum()), 3))
Image.fromarray(faint).save("faint1080.png")
PY

run() {  # LABEL INPUT OPTIONS...
  local label=$1 input=$2
  shift 2
  local start end status=0
  start=$(date +%s.%N)
  timeout "$limit" "$fx" twincle "$input" out.png --quiet --threshold 0 --no-one-per-highlight "$@" || status=$?
  end=$(date +%s.%N)
  if [ "$status" -eq 124 ]; then
    printf '%-42s over %s s\n' "$label" "$limit"
  else
    printf '%-42s %6.2f s\n' "$label" "$(echo "$end - $start" | bc)"
  fi
}
run "1920x1080 Cross, Range 1920" noise1080.png --pattern cross --range 1920
run "1920x1080 4 arms at 0, Range 1920" noise1080.png --arms 4 --angle 0 --range 1920
run "1920x1080 16 arms at 7.3, Range 1920" noise1080.png --arms 16 --angle 7.3 --range 1920
run "1920x1080 faint, 16 arms at 7.3, Range 1920" faint1080.png --arms 16 --angle 7.3 --range 1920
run "3000x2000 16 arms at 7.3, Range 3000" noise3000.png --arms 16 --angle 7.3 --range 3000
