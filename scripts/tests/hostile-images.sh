#!/usr/bin/env bash
# velune-fx against hostile pictures and paths. Every bad input must give a
# one-line error on standard error, a non-zero exit, and no output file (nor a
# temporary one), and where the fault has a name the line must name it (a
# wrong CRC, a bad Adler-32, a missing IEND, an index beyond the palette);
# valid but unusual PNGs (16-bit, palette, grey, RGB, interlaced) must render.
# Each run is limited to 1 GiB of address space, so a tool that believed a
# header claiming 100 000 × 100 000 pixels could not get far, and one that
# read a huge input whole, or inflated a bomb, would fail on memory.
#
# VELUNE_FX: the velune-fx to test (default: build/native/tools/fx/velune-fx);
# VELUNE_HOST: the velune-host.exe (default: the win32 build's; skipped when
# it is missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fx=${VELUNE_FX:-$root/build/native/tools/fx/velune-fx}
[ -x "$fx" ] || { echo "hostile-images: $fx is missing (build the native preset first)" >&2; exit 1; }
fx=$(realpath "$fx")
host=$(realpath -m "${VELUNE_HOST:-$root/build/win32/tools/host/velune-host.exe}")

work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import struct, zlib

def chunk(kind, data):
    c = struct.pack('>I', len(data)) + kind + data
    return c + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def png(w, h, depth, colour, rows, extra=b'', interlace=0, level=6, idat=None):
    ihdr = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)
    raw = b''.join(b'\x00' + r for r in rows)
    data = zlib.compress(raw, level) if idat is None else idat
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + extra + chunk(b'IDAT', data) + chunk(b'IEND', b'')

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

# Faults that a reader without checks lets through. Stored (level 0) image
# data, so that a changed byte is still valid deflate data.
rows = [b''.join(bytes([x * 30, y * 40, 90, 255]) for x in range(8)) for y in range(6)]
stored = png(8, 6, 8, 6, rows, level=0)
i = stored.index(b'IDAT') + 4 + 20
flipped = bytearray(stored)
flipped[i] ^= 0x01
save('flipped-byte.png', bytes(flipped))  # the chunk's CRC no longer matches
raw = b''.join(b'\x00' + r for r in rows)
data = bytearray(zlib.compress(raw, 0))
data[-1] ^= 0x01
save('bad-adler.png', png(8, 6, 8, 6, rows, idat=bytes(data)))  # CRC right, Adler-32 wrong
# The same for 16-bit samples, which take the other decoding path.
rows16 = [b''.join(struct.pack('>HHH', x * 3000, y * 9000, 40000) for x in range(8)) for y in range(6)]
stored16 = bytearray(png(8, 6, 16, 2, rows16, level=0))
stored16[stored16.index(b'IDAT') + 4 + 20] ^= 0x01
save('flipped-byte-16.png', bytes(stored16))
data16 = bytearray(zlib.compress(b''.join(b'\x00' + r for r in rows16), 0))
data16[-1] ^= 0x01
save('bad-adler-16.png', png(8, 6, 16, 2, rows16, idat=bytes(data16)))
save('palette-bad-index-2bit.png', png(4, 3, 2, 3, [bytes([0b00011011])] * 3, chunk(b'PLTE', bytes(6))))
# 1 x 1 pixel whose data inflates to 256 MiB (a zlib stream of zeros).
z = zlib.compressobj(9)
bomb = b''.join(z.compress(bytes(1 << 24)) for _ in range(16)) + z.flush()
save('bomb.png', png(1, 1, 8, 6, [], idat=bomb))
save('bomb-grey.png', png(1, 1, 8, 0, [], idat=bomb))
# A picture whose pixels (1 GiB of RGBA) cannot be allocated under the
# limit, with image data enough for its rows (zeros).
z = zlib.compressobj(1)
block = bytes(16384 * 4 + 1) * 256
save('first-allocation.png', png(16384, 16384, 8, 6, [], idat=b''.join(z.compress(block) for _ in range(64)) + z.flush()))
# 256 MiB of pixels claimed with a few bytes of image data.
save('tiny-data.png', png(8192, 8192, 8, 6, [b'\x00' * 4]))
# A JPEG frame of 16000 x 16000 pixels with a few bytes of data.
sof = b'\xff\xc0' + struct.pack('>HBHHB', 17, 8, 16000, 16000, 3) + b'\x01\x22\x00\x02\x11\x01\x03\x11\x01'
sos = b'\xff\xda' + struct.pack('>HB', 12, 3) + b'\x01\x00\x02\x11\x03\x11\x00\x3f\x00'
save('tiny-data.jpg', b'\xff\xd8' + sof + sos + b'\x00' * 16 + b'\xff\xd9')
# Other formats cut short or damaged.
save('truncated.jpg', b'\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00')
save('truncated.webp', b'RIFF\x00\x10\x00\x00WEBPVP8 \x00\x10\x00\x00')
save('garbage.tif', b'II*\x00' + b'\xff' * 60)
PY
# Adam7 interlacing, 16-bit RGB: the other decoding path.
convert good.png -depth 16 -define png:color-type=2 -interlace PNG interlaced16.png
# 3 GiB that are no picture (a sparse file: no disk space).
truncate -s 3G huge-not-an-image.bin
# 3 GiB that start as a TIFF.
printf 'II*\0' >huge.tif && truncate -s 3G huge.tif
mkdir adir.png
mkdir ro && cp good.png ro/ && chmod 0555 ro

limit_kb=1048576
time_cmd=()
[ -x /usr/bin/time ] && time_cmd=(/usr/bin/time -f '%M' -o "$work/rss")

failures=0
checks=0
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
  checks=$((checks + 1))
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
  if [ -f "$output" ]; then rm -f "$output"; fi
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
check ok    "16-bit RGB, interlaced"          interlaced16.png out.png
check error "input is a directory"            adir.png out.png
check error "output is a directory"           good.png adir.png
check error "output in a missing folder"      good.png missing/dir/out.png
check error "input and options: bad rect"     good.png out.png --rect 0,0,9,9
# Faults that must be named, not rendered: reason "a pattern" label input.
reason() {
  local pattern=$1 label=$2 input=$3
  local before=$failures
  check error "$label" "$input" out.png
  # The reason proper: the message without the input's name.
  if [ "$failures" -eq "$before" ] && ! sed "s|$input||g" "$work/err" | grep -qiE "$pattern"; then
    echo "FAIL $label: the reason does not say /$pattern/: $(head -c 200 "$work/err")"
    failures=$((failures + 1))
  fi
}
reason "CRC"                 "a flipped data byte"               flipped-byte.png
reason "Adler|damaged"       "image data with a bad Adler-32"    bad-adler.png
reason "CRC"                 "a flipped 16-bit data byte"        flipped-byte-16.png
reason "Adler|damaged|zlib"  "16-bit data with a bad Adler-32"   bad-adler-16.png
reason "IEND"                "no IEND chunk"                     no-iend.png
reason "palette"             "8-bit indices beyond the palette"  palette-bad-index.png
reason "palette"             "2-bit indices beyond the palette"  palette-bad-index-2bit.png
reason "beyond|exceeds"      "1 x 1 pixel inflating to 256 MiB"  bomb.png
reason "beyond|exceeds|too"  "grey 1 x 1 inflating to 256 MiB"   bomb-grey.png
reason "memory"              "first allocation fails (16384^2)"  first-allocation.png
reason "too short"           "8192^2 pixels, a few data bytes"   tiny-data.png
reason "too short"           "16000^2 JPEG, a few data bytes"    tiny-data.jpg
reason "not a"               "3 GiB that are no picture"         huge-not-an-image.bin
reason "not a"               "/dev/zero"                         /dev/zero
reason "JPEG|short|ends"     "JPEG cut short"                    truncated.jpg
reason "WebP|short|ends"     "WebP cut short"                    truncated.webp
check error "damaged TIFF"                    garbage.tif out.png
reason "larger"              "3 GiB that start as a TIFF"        huge.tif
if [ "$(id -u)" -ne 0 ]; then
  check error "output in a read-only folder"  good.png ro/out.png
fi

# velune-host, the Windows runner, with its own small PNG code: the same
# faults must give one line naming them, exit 1, and no output.
plugin=$(dirname "$host")/../../plugin/velune_a.ppi
if [ -f "$host" ] && [ -f "$plugin" ]; then
  mkdir host && cp "$host" "$plugin" host/
  export VELUNE_WINEPREFIX=${VELUNE_WINEPREFIX:-$(dirname "$host")/../../wineprefix}
  host_reason() {
    local pattern=$1 label=$2 input=$3 code=0 name=in.png
    # Devices and huge files are read where they are, the others copied.
    case $input in
      /dev/*) name="Z:$input" ;;
      huge-*) name="../$input" ;;
      *) cp "$input" host/in.png ;;
    esac
    # A crash may leave Wine's debugger waiting: the time limit ends it.
    (cd host && timeout 120 "$root/scripts/wine-run.sh" ./velune-host.exe run velune_a.ppi 0 "$name" out.png --quiet) \
      >/dev/null 2>"$work/err" || code=$?
    checks=$((checks + 1))
    local problem=""
    [ "$code" -eq 1 ] || problem="exit $code"
    [ "$(wc -l <"$work/err")" -eq 1 ] || problem="$problem; not one line on stderr"
    sed "s|in\\.png||g; s|$input||g" "$work/err" | grep -qiE "$pattern" || problem="$problem; the reason does not say /$pattern/"
    [ ! -e host/out.png ] || problem="$problem; output file exists"
    if [ -n "$problem" ]; then
      echo "FAIL velune-host: $label: $problem: $(head -c 200 "$work/err")"
      failures=$((failures + 1))
    else
      echo "ok   velune-host: $label ($(head -c 120 "$work/err"))"
    fi
    rm -f host/out.png
  }
  host_reason "IEND"        "no IEND chunk"                    no-iend.png
  host_reason "cut short"   "truncated in the image data"      truncated-data.png
  host_reason "CRC"         "a flipped data byte"              flipped-byte.png
  host_reason "palette"     "8-bit indices beyond the palette" palette-bad-index.png
  host_reason "palette"     "2-bit indices beyond the palette" palette-bad-index-2bit.png
  host_reason "memory|large|data" "first allocation fails (16384^2)" first-allocation.png
  host_reason "Adler"       "image data with a bad Adler-32"   bad-adler.png
  host_reason "Adler|damaged" "16-bit data with a bad Adler-32" bad-adler-16.png
  host_reason "beyond"      "1 x 1 pixel inflating to 256 MiB" bomb.png
  host_reason "beyond"      "grey 1 x 1 inflating to 256 MiB"  bomb-grey.png
  host_reason "short"       "8192^2 pixels, a few data bytes"  tiny-data.png
  host_reason "not a PNG"   "3 GiB that are no picture"        huge-not-an-image.bin
  host_reason "not a PNG"   "/dev/zero"                        /dev/zero
  host_reason "not a PNG"   "/dev/urandom"                     /dev/urandom
else
  echo "hostile-images: no win32 build at $(dirname "$host"): velune-host not tried"
fi

[ "$peak" -gt 0 ] && echo "hostile-images: peak resident memory of one run: $peak KiB"
echo "hostile-images: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
