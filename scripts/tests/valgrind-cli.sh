#!/usr/bin/env bash
# velune-fx under valgrind memcheck: one render of each filter (and each
# Twincle pattern) of a small generated picture, with a rectangle away from
# the origin. Any invalid access, use of uninitialised memory or leak fails.
#
# VELUNE_FX: the velune-fx to test (default: build/native/tools/fx/velune-fx).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fx=${VELUNE_FX:-$root/build/native/tools/fx/velune-fx}
[ -x "$fx" ] || { echo "valgrind-cli: $fx is missing (build the native preset first)" >&2; exit 1; }
fx=$(realpath "$fx")
command -v valgrind >/dev/null || { echo "valgrind-cli: valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    c = struct.pack('>I', len(data)) + kind + data
    return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
w, h = 48, 32
rows = []
for y in range(h):
    row = b''
    for x in range(w):
        lit = (x * 7 + y * 13) % 23 == 0
        a = 0 if (x + y) % 17 == 0 else (128 if (x * y) % 19 == 0 else 255)
        row += bytes([255, 200, 40, a]) if lit else bytes([0, 0, 0, a])
    rows.append(b'\x00' + row)
ihdr = struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0)
open('in.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
                           chunk(b'IDAT', zlib.compress(b''.join(rows))) + chunk(b'IEND', b''))
PY

runs=(
  "flare --range 6 --value 40"
  "twincle --pattern cross --range 9"
  "twincle --pattern sunny --range 9"
  "twincle --pattern snow --range 9"
  "twincle --pattern diagonal --range 9"
  "flare --source draw --draw-color FFC828 --range 5"
)
failures=0
for args in "${runs[@]}"; do
  # shellcheck disable=SC2086
  if valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      "$fx" ${args%% *} in.png out.png ${args#* } --rect 3,2,45,30 --quiet 2>"$work/vg.log"; then
    echo "ok   velune-fx $args"
  else
    echo "FAIL velune-fx $args"
    head -n 30 "$work/vg.log"
    failures=$((failures + 1))
  fi
  rm -f out.png
done
echo "valgrind-cli: $(( ${#runs[@]} - failures )) passed, $failures failed"
[ "$failures" -eq 0 ]
