#!/usr/bin/env bash
# The look benchmark: synthetic scenes with lights of known brightness on
# photographs, their optical truth (glare point-spread function, aperture
# diffraction), and how much of the gap to it each tool closes from the
# clipped 8-bit picture. Writes bench/look/README.md. Not run by CI.
#
#   scripts/bench-look.sh [--jobs N] [--work DIR] [--skip TOOL,...]
#
# TOOL: velune-flare, velune-twincle, gegl-bloom, opencv-glow, gimp-sparkle,
# blender (both Blender rows). Needs the native build (velune-fx), gegl,
# gimp-console-2.10 and /usr/bin/python3 with numpy, scipy, PIL, OpenCV and
# python3-skimage's photographs; Blender's rows only when `blender` is
# installed. --jobs (default 4) tool runs at once.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fx=${VELUNE_NATIVE_BUILD:-$root/build/native}/tools/fx/velune-fx
[ -x "$fx" ] || { echo "bench-look: build the native preset first" >&2; exit 1; }
[ -d /usr/lib/python3/dist-packages/skimage/data ] || { echo "bench-look: install python3-skimage" >&2; exit 1; }
for tool in gegl gimp-console-2.10; do
  command -v "$tool" >/dev/null || { echo "bench-look: install $tool" >&2; exit 1; }
done
/usr/bin/python3 -c 'import numpy, scipy, PIL, cv2' 2>/dev/null ||
  { echo "bench-look: install python3-numpy python3-scipy python3-pil python3-opencv" >&2; exit 1; }
command -v blender >/dev/null || echo "bench-look: blender not installed: its rows are left out" >&2

keep=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --work) keep=$2; args+=(--work "$2"); shift 2 ;;
    --jobs|--skip) args+=("$1" "$2"); shift 2 ;;
    *) echo "bench-look: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ -z "$keep" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/velune-look.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  args+=(--work "$work")
fi
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain -- . 2>/dev/null)" ]; then commit="$commit (with changes)"; fi
/usr/bin/python3 "$root/bench/look/run.py" --fx "$fx" --out "$root/bench/look/README.md" \
  --commit "$commit" "${args[@]}"
