#!/usr/bin/env bash
# The README's examples as a newcomer pastes them: the command blocks under
# "## Examples" for velune-fx, gegl, ffmpeg and melt are run one after the
# other in an empty folder, then the Python blocks, each saved as a script
# (the Dask one twice), with the build's programs and plug-ins found as
# the installed package would be (PATH, GEGL_PATH, FREI0R_PATH). Every block
# must succeed; ffmpeg must not warn; an output written twice by two examples
# is an error (one example must not overwrite another's picture); and the
# hosts' pictures must be velune-fx's.
#
#   scripts/tests/readme-examples.sh
#
# Uses build/native (override with VELUNE_NATIVE_BUILD); build the native
# preset first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
. "$root/scripts/lib/build-tree.sh"
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
require_files readme-examples "build the native preset first" \
  "$native/tools/fx/velune-fx" "$native/tools/sample/velune-sample" \
  "$native/gegl_plugin/velune-gegl.so" "$native/frei0r_plugin/velune_flare.so"
require_tools readme-examples gegl ffmpeg melt compare pkg-config

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-readme.XXXXXX")
# The hosts' own folders (a home, GEGL's plug-ins, MLT's data) beside the
# examples' folder, not in it.
hosts=$(mktemp -d "${TMPDIR:-/tmp}/velune-readme-hosts.XXXXXX")
trap 'rm -rf "$work" "$hosts"' EXIT
failures=0
fail() {
  echo "readme-examples: FAILED: $*" >&2
  failures=$((failures + 1))
}

# block SECTION: the indented command lines of "### SECTION" under
# "## Examples", continuation lines joined.
block() {
  awk -v want="### $1" '
    /^## / { examples = ($0 == "## Examples") }
    /^### / { inside = examples && $0 == want; next }
    inside && /^    / { sub(/^    /, ""); print }
  ' "$root/README.md" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta'
}

export PATH=$native/tools/fx:$native/tools/sample:$PATH
GEGL_PATH=$(velune_gegl_dir "$hosts/gegl-plugins" "$native/gegl_plugin/velune-gegl.so")
export GEGL_PATH
export FREI0R_PATH=$native/frei0r_plugin
# melt reads its frei0r metadata from its data folder: one without any
# installed Velune's.
MLT_DATA=$(velune_mlt_data "$hosts/mlt-data" "$native"/frei0r_plugin/mlt/*.yml)
export MLT_DATA
HOME=$(velune_private_home "$hosts/home")
export HOME
echo "readme-examples: the programs and plug-ins of $native"
# snapshot: every picture in the folder with its change time.
snapshot() { find . -type f ! -name '.*' -printf '%p %T@\n' | sort; }
cd "$work"
for section in velune-fx gegl ffmpeg melt; do
  commands=$(block "$section")
  [ -n "$commands" ] || { fail "the README has no commands under ### $section"; continue; }
  while IFS= read -r command; do
    snapshot >"$work/.before"
    if ! bash -c "$command" </dev/null >"$work/.out" 2>"$work/.err"; then
      fail "'$command' failed: $(tail -n 3 "$work/.err")"
      continue
    fi
    if [ "$section" = ffmpeg ] && grep -qiE 'warning|image sequence|-update' "$work/.err"; then
      fail "'$command' warns: $(grep -iE 'warning|image sequence|-update' "$work/.err" | head -n 1)"
    fi
    # A file that was there before and has changed: an earlier example's output.
    again=$(snapshot | comm -13 "$work/.before" - | cut -d' ' -f1 |
            grep -Fxf <(cut -d' ' -f1 "$work/.before") || true)
    [ -z "$again" ] || fail "'$command' overwrites $(echo $again), written by an earlier example"
    echo "readme-examples: ok: $command"
  done <<<"$commands"
done

# python-blocks: the README's ```python blocks under "### Python", each ended
# by a line "#--" (Python ignores it).
python_blocks() {
  awk '
    /^## / { examples = ($0 == "## Examples") }
    /^### / { inside = examples && $0 == "### Python"; next }
    inside && /^```python$/ { code = 1; next }
    inside && code && /^```$/ { code = 0; print "#--"; next }
    inside && code { print }
  ' "$root/README.md"
}
# Each block saved as a script and run as a user runs it (the Dask block
# twice: a second run must replace the first one's output), the build's
# package on the path.
n=0
script=
while IFS= read -r line; do
  if [ "$line" != "#--" ]; then
    script+="$line"$'\n'
    continue
  fi
  n=$((n + 1))
  printf '%s' "$script" >"$hosts/block-$n.py"
  script=
  runs=1
  grep -q dask "$hosts/block-$n.py" && runs=2
  for run in $(seq "$runs"); do
    if PYTHONPATH=$native/python timeout 600 /usr/bin/python3 "$hosts/block-$n.py" </dev/null >"$work/.out" 2>"$work/.err"; then
      echo "readme-examples: ok: the Python block $n (run $run)"
    else
      fail "the Python block $n (run $run) failed: $(tail -n 3 "$work/.err")"
    fi
  done
done < <(python_blocks)
[ "$n" -ge 2 ] || fail "the README has $n Python blocks under ### Python, not 2"

# The hosts draw velune-fx's pictures for the same settings.
same() {  # same A B
  local differ
  differ=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  [ "$differ" = 0 ] || fail "$1 and $2 differ in $differ pixels"
}
velune-fx twincle night.png "$work/.fx-twincle.png" --quiet
[ ! -f glow-gegl.png ] || same glow.png glow-gegl.png
[ ! -f stars-ffmpeg.png ] || same "$work/.fx-twincle.png" stars-ffmpeg.png
velune-fx twincle night.png "$work/.fx-snow.png" --pattern snow --threshold 200 --quiet
[ ! -f stars-py.png ] || same "$work/.fx-snow.png" stars-py.png
# The cluster's picture is the whole mosaic's, rendered in one call.
if [ -f glow-dask.png ]; then
  PYTHONPATH=$native/python /usr/bin/python3 -c '
import numpy as np, velune
from PIL import Image
whole = velune.flare(np.load("mosaic.npy"), range=20)
assert np.array_equal(np.asarray(Image.open("glow-dask.png")), whole), "glow-dask.png is not the whole picture'"'"'s glow"
' 2>"$work/.err" || fail "$(tail -n 1 "$work/.err")"
fi

if [ "$failures" -gt 0 ]; then
  echo "readme-examples: $failures failure(s)" >&2
  exit 1
fi
echo "readme-examples: every example of the README ran as written"
