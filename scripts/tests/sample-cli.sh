#!/usr/bin/env bash
# velune-sample's command line as velune-fx's: the help tells the size
# limits, and a bad command line gets exit status 2 and one line pointing to
# --help, with no file written.
#
#   scripts/tests/sample-cli.sh
#
# Uses build/native (override with VELUNE_NATIVE_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
native=${VELUNE_NATIVE_BUILD:-$root/build/native}
sample=$native/tools/sample/velune-sample
require_files sample-cli "build the native preset first" "$sample"

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-sample-cli.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
help=$("$sample" --help)
for option in --width --height; do
  grep -qE -- "^  $option N .*64 to 8192" <<<"$help" || {
    echo "sample-cli: --help gives no limits for $option:" >&2
    echo "$help" >&2
    failures=$((failures + 1))
  }
done

for args in "" "a.png b.png" "out.png --width 63" "out.png --height 8193" "out.png --depth 8"; do
  status=0
  # shellcheck disable=SC2086
  "$sample" $args >/dev/null 2>err.txt || status=$?
  if [ "$status" -ne 2 ] || [ "$(wc -l <err.txt)" -ne 1 ] || ! grep -q "(see velune-sample --help)" err.txt ||
     [ -n "$(ls -A | grep -v '^err.txt$')" ]; then
    echo "sample-cli: velune-sample $args: exit $status: $(cat err.txt)" >&2
    failures=$((failures + 1))
  fi
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "sample-cli: help and bad command lines as velune-fx has them"
