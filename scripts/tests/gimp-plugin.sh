#!/usr/bin/env bash
# The GIMP plug-in through the real program: gimp-console-2.10 runs Script-Fu
# that loads a picture, calls plug-in-velune-flare or plug-in-velune-twincle
# and exports the result; the exported pixels must equal velune-fx's on the
# same picture and settings. The procedures' arguments are found in GIMP's
# procedure database, so every control of the table is passed, in its order:
# those a case names with its value, the others with the default the
# argument's description gives. Run modes: with-last-values on a fresh
# profile takes the defaults (whatever values are passed), non-interactive
# the given ones, and with-last-values afterwards the last ones; a value
# outside its range is refused and the picture left as it was.
#
#   scripts/tests/gimp-plugin.sh
#
# Uses build/native (override with VELUNE_NATIVE_BUILD) and a private GIMP
# profile whose plug-in-path holds the build tree's plug-in: nothing is
# installed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
. "$root/scripts/lib/build-tree.sh"
native=${VELUNE_NATIVE_BUILD:-$root/build/native}
fx=$native/tools/fx/velune-fx
sample=$native/tools/sample/velune-sample
plugin=$native/gimp_plugin/plug-ins/velune-gimp/velune-gimp
require_files gimp-plugin "build the native preset first" "$fx" "$sample" "$plugin"
require_tools gimp-plugin gimp-console-2.10 convert

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-gimp.XXXXXX")
trap 'rm -rf "$work"' EXIT
profile=$work/profile
mkdir -p "$profile"
for dir in brushes dynamics fonts gradients palettes patterns tool-presets; do mkdir -p "$profile/$dir"; done
# The system's plug-ins and the build's, never an installed Velune's; the
# same for GIMP's GEGL operations.
plug_ins=$(velune_gimp_plug_in_dir "$work/plug-ins" "$native/gimp_plugin/plug-ins")
printf '(plug-in-path "%s")\n' "$plug_ins" >"$profile/gimprc"
export GIMP2_DIRECTORY=$profile
GEGL_PATH=$(velune_gegl_dir "$work/gegl-plugins" "$native/gegl_plugin/velune-gegl.so")
export GEGL_PATH
HOME=$(velune_private_home "$work/home")
export HOME
echo "gimp-plugin: the plug-in $plugin"

"$sample" "$work/night.png" --width 160 --height 96
"$sample" "$work/alpha.png" --width 150 --height 90 --alpha


# gimp-batch LOG EXPR...: one GIMP session running the helpers, then every
# EXPR in turn (one batch command: each command has an environment of its own).
gimp_batch() {
  local log=$1 script
  shift
  script="(begin $(cat "$root/scripts/lib/velune-gimp.scm") $* )"
  (cd "$work" && timeout 300 gimp-console-2.10 -i -d -f -b "$script" -b '(gimp-quit 0)') >"$log" 2>&1 || true
}

failures=0
# same NAME A.png B.png: the decoded RGBA pixels of both files are equal.
same() {
  convert "$2" -depth 8 RGBA:"$work/a.rgba" 2>/dev/null || : >"$work/a.rgba"
  convert "$3" -depth 8 RGBA:"$work/b.rgba" 2>/dev/null || : >"$work/b.rgba"
  if [ -s "$work/a.rgba" ] && cmp -s "$work/a.rgba" "$work/b.rgba"; then
    echo "gimp-plugin: $1: ok"
    return 0
  fi
  echo "gimp-plugin: $1: DIFFERENT: $2 and $3" >&2
  failures=$((failures + 1))
}

# GIMP's own load and export keep every pixel, or the comparisons would prove nothing.
gimp_batch "$work/roundtrip.log" \
  "(let* ((image (car (file-png-load RUN-NONINTERACTIVE \"alpha.png\" \"alpha.png\"))) (d (car (gimp-image-get-active-drawable image)))) (file-png-save2 RUN-NONINTERACTIVE image d \"roundtrip.png\" \"roundtrip.png\" 0 9 0 0 0 0 0 0 1))"
same "load and export" "$work/alpha.png" "$work/roundtrip.png"

# Each case: NAME PROC PICTURE 'SCHEME OVERRIDES' VELUNE-FX OPTIONS...
cases=(
  "flare-values|flare|night|(\"range\" 24) (\"value\" 40)|--range 24 --value 40"
  "flare-draw-color|flare|alpha|(\"range\" 12) (\"source\" 0) (\"draw-color\" (255 255 255))|--range 12 --source draw --draw-color FFFFFF"
  "twincle-snow|twincle|night|(\"range\" 30) (\"value\" 60) (\"pattern\" 2)|--range 30 --value 60 --pattern snow"
  "twincle-alpha|twincle|alpha|(\"range\" 20) (\"pattern\" 3)|--range 20 --pattern diagonal"
)
# The first session, on a fresh profile: with-last-values before any run
# takes the defaults, though other values are passed; then every case
# non-interactively, then with-last-values again, which repeats the last case.
exprs=(
  "(velune-run \"plug-in-velune-flare\" RUN-WITH-LAST-VALS \"night.png\" \"first-flare.png\" '((\"range\" 70) (\"value\" 90)))"
  "(velune-run \"plug-in-velune-twincle\" RUN-WITH-LAST-VALS \"night.png\" \"first-twincle.png\" '((\"range\" 70)))"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name filter picture overrides _ <<<"$c"
  exprs+=("(velune-run \"plug-in-velune-$filter\" RUN-NONINTERACTIVE \"$picture.png\" \"$name.png\" '($overrides))")
done
exprs+=("(velune-run \"plug-in-velune-twincle\" RUN-WITH-LAST-VALS \"alpha.png\" \"last-twincle.png\" '())")
gimp_batch "$work/session.log" "${exprs[@]}"

for filter in flare twincle; do
  "$fx" "$filter" "$work/night.png" "$work/fx-first-$filter.png" --quiet
  same "$filter with last values on first use" "$work/fx-first-$filter.png" "$work/first-$filter.png"
done
for c in "${cases[@]}"; do
  IFS='|' read -r name filter picture _ options <<<"$c"
  # shellcheck disable=SC2086
  "$fx" "$filter" "$work/$picture.png" "$work/fx-$name.png" --quiet $options
  same "$name" "$work/fx-$name.png" "$work/$name.png"
done
same "twincle with last values" "$work/fx-twincle-alpha.png" "$work/last-twincle.png"

# A value outside its range: a calling error naming the control, and no output.
gimp_batch "$work/refused.log" \
  "(velune-run \"plug-in-velune-twincle\" RUN-NONINTERACTIVE \"night.png\" \"refused.png\" '((\"pattern\" 9)))"
if [ -e "$work/refused.png" ] || ! grep -q "pattern: " "$work/refused.log"; then
  echo "gimp-plugin: a pattern of 9 was not refused:" >&2
  cat "$work/refused.log" >&2
  failures=$((failures + 1))
else
  echo "gimp-plugin: out of range: refused"
fi

if [ "$failures" -gt 0 ]; then
  echo "gimp-plugin: $failures check(s) failed; GIMP said:" >&2
  cat "$work/session.log" >&2
  exit 1
fi
echo "gimp-plugin: all checks passed"
