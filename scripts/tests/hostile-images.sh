#!/usr/bin/env bash
# velune-fx against hostile pictures and paths. Every bad input must give a
# one-line error on standard error, a non-zero exit, and no output file (nor a
# temporary one); valid but unusual PNGs (16-bit, palette, grey, RGB)
# must render. Each run is limited to 1 GiB of address space, so a tool that
# believed a header claiming 100 000 × 100 000 pixels could not get far.
#
# VELUNE_FX: the velune-fx to test (default: build/native/tools/fx/velune-fx).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fx=${VELUNE_FX:-$root/build/native/tools/fx/velune-fx}
[ -x "$fx" ] || { echo "hostile-images: $fx is missing (build the native preset first)" >&2; exit 1; }
fx=$(realpath "$fx")

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import struct, zlib

def chunk(kind, data):
    c = struct.pack('>I', len(data)) + kind + data
    return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def png(w, h, depth, colour, rows, extra=b'', interlace=0):
    ihdr = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)
    raw = b''.join(b'\x00' + r for r in rows)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')

def save(name, data):
    open(name, 'wb').write(data)

good = png(8, 6, 8, 6, [bytes([(x * 37 + y * 11) % 256, x * 30, y * 40, 255]) * 1 for y in range(6) for x in [0]] and
           [b''.join(bytes([x * 30, y * 40, 255 if (x + y) % 5 == 0 else 0, 255]) for x in range(8)) for y in range(6)])
save('good.png', good)
save('truncated-header.png', good[:20])
save('truncated-data.png', good[:len(good) // 2])
save('no-iend.png', good[:-12])
corrupt = bytearray(good)
i = corrupt.index(b'IDAT') + 8
corrupt[i:i + 6] = b'\xff' * 6
save('corrupt-idat.png', bytes(corrupt))
save('not-png.png', b'GIF89a' + b'\x00' * 100)
save('empty.png', b'')
# A header that claims 100000 x 100000 pixels, with a tiny body.
save('huge-claim.png', png(100000, 100000, 8, 6, [b'\x00' * 4]))
save('huge-claim-flat.png', png(1, 4000000000, 8, 0, [b'\x00']))
save('zero.png', png(0, 0, 8, 6, []))
save('zero-width.png', png(0, 5, 8, 6, [b''] * 5))
# Valid but unusual pictures.
save('rgba16.png', png(4, 3, 16, 6, [b''.join(struct.pack('>HHHH', x * 9000, y * 20000, 65535, 65535) for x in range(4)) for y in range(3)]))
save('grey16.png', png(4, 3, 16, 0, [b''.join(struct.pack('>H', (x + y) * 10000) for x in range(4)) for y in range(3)]))
plte = chunk(b'PLTE', bytes([0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255]))
trns = chunk(b'tRNS', bytes([0, 255, 128, 255]))
save('palette.png', png(4, 3, 8, 3, [bytes([(x + y) % 4 for x in range(4)]) for y in range(3)], plte + trns))
save('palette-2bit.png', png(4, 3, 2, 3, [bytes([0b00011011]) for y in range(3)], plte))
save('palette-bad-index.png', png(4, 3, 8, 3, [bytes([200, 201, 202, 203]) for y in range(3)], plte))
save('grey1.png', png(9, 2, 1, 0, [b'\xaa\x80', b'\x55\x00']))
save('rgb.png', png(5, 5, 8, 2, [bytes([255, 0, 0]) * 5] * 5))
PY
mkdir adir.png
mkdir ro && cp good.png ro/ && chmod 0555 ro

limit_kb=1048576
time_cmd=()
[ -x /usr/bin/time ] && time_cmd=(/usr/bin/time -f '%M' -o "$work/rss")

failures=0
peak=0
# expect: "ok" (renders) or "error"; args after the output name are options.
check() {
  local expect=$1 label=$2 input=$3 output=$4
  shift 4
  local before
  before=$(find . -newer "$work/stamp" -type f 2>/dev/null | sort)
  set +e
  (ulimit -v "$limit_kb"; "${time_cmd[@]}" "$fx" twincle "$input" "$output" --quiet "$@") >"$work/out" 2>"$work/err"
  local code=$?
  set -e
  if [ -f "$work/rss" ]; then
    local rss
    rss=$(tail -n1 "$work/rss")
    [ "$rss" -gt "$peak" ] 2>/dev/null && peak=$rss
    rm -f "$work/rss"
  fi
  local lines
  lines=$(wc -l <"$work/err")
  local problem=""
  if [ "$expect" = ok ]; then
    [ "$code" -eq 0 ] || problem="exit $code: $(head -c 300 "$work/err")"
    [ -f "$output" ] || problem="$problem; no output written"
  else
    [ "$code" -ne 0 ] || problem="exit 0 for bad input"
    [ "$code" -lt 126 ] || problem="$problem; exit $code (not run, or killed by a signal)"
    [ "$lines" -eq 1 ] || problem="$problem; $lines lines on stderr: $(head -c 300 "$work/err")"
    if [ -e "$output" ] && [ ! -d "$output" ]; then problem="$problem; output file exists"; fi
  fi
  # No temporary file stays anywhere in the work directory.
  local stray
  stray=$(find . -name '*.tmp*' -o -name '.*velune*' | head -n 3)
  [ -z "$stray" ] || problem="$problem; left behind: $stray"
  if [ -n "$problem" ]; then
    echo "FAIL $label: $problem"
    failures=$((failures + 1))
  else
    echo "ok   $label ($expect, exit $code${lines:+, $(head -c 120 "$work/err")})"
  fi
  [ "$expect" = ok ] && [ -f "$output" ] && rm -f "$output"
  : "$before"
}
touch "$work/stamp"

check ok    "plain 8-bit RGBA"                good.png out.png
check error "truncated in the header"         truncated-header.png out.png
check error "truncated in the image data"     truncated-data.png out.png
check error "corrupt image data"              corrupt-idat.png out.png
check error "not a PNG"                       not-png.png out.png
check error "empty file"                      empty.png out.png
check error "missing input"                   nothing.png out.png
check error "header claims 100000 x 100000"   huge-claim.png out.png
check error "header claims 1 x 4000000000"    huge-claim-flat.png out.png
check error "0 x 0 picture"                   zero.png out.png
check error "0 x 5 picture"                   zero-width.png out.png
check ok    "16-bit RGBA"                     rgba16.png out.png
check ok    "16-bit grey"                     grey16.png out.png
check ok    "palette with transparency"       palette.png out.png
check ok    "2-bit palette"                   palette-2bit.png out.png
check ok    "1-bit grey"                      grey1.png out.png
check ok    "8-bit RGB"                       rgb.png out.png
check error "input is a directory"            adir.png out.png
check error "output is a directory"           good.png adir.png
check error "output in a missing folder"      good.png missing/dir/out.png
check error "input and options: bad rect"     good.png out.png --rect 0,0,9,9
# Indexes beyond the palette: a decoder may refuse or render; either way no
# crash and, on refusal, no output.
set +e
(ulimit -v "$limit_kb"; "$fx" twincle palette-bad-index.png pbi.png --quiet) >/dev/null 2>"$work/err"
code=$?
set -e
if [ "$code" -ge 128 ] || { [ "$code" -ne 0 ] && [ -e pbi.png ]; }; then
  echo "FAIL palette indexes beyond the palette: exit $code"
  failures=$((failures + 1))
else
  echo "ok   palette indexes beyond the palette (exit $code)"
fi
if [ "$(id -u)" -ne 0 ]; then
  check error "output in a read-only folder"  good.png ro/out.png
fi

[ "$peak" -gt 0 ] && echo "hostile-images: peak resident memory of one run: $peak KiB"
total=22
echo "hostile-images: $((total - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
