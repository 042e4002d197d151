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

# velune-host, the Windows runner, on the same PNG reader and output rules
# built for Windows: every hostile input and output gives velune-fx's answer,
# the same exit status and the same reason (or, where the two differ by what
# the system says, the same kind of reason, a pattern both must match), and
# leaves no output and no temporary file. Under Wine a file's POSIX mode and
# owner cannot be kept, so only the refusals are compared for them.
plugin=$(dirname "$host")/../../plugin/velune_a.ppi
if [ -f "$host" ] && [ -f "$plugin" ]; then
  mkdir host && cp "$host" "$plugin" host/
  export VELUNE_WINEPREFIX=${VELUNE_WINEPREFIX:-$(dirname "$host")/../../wineprefix}
  "$root/build/native/tools/sample/velune-sample" host/good.png --width 64 --height 64 2>/dev/null ||
    cp good.png host/good.png
  # Runs both tools in host/ (velune-fx with the same 1 GiB limit as above)
  # and puts each one's status and message, the tool's name left out, in
  # $work/fx.* and $work/host.*.
  both() {
    local input=$1 output=$2
    (cd host && ulimit -v "$limit_kb" && "$fx" flare "$input" "$output" --quiet) >/dev/null 2>"$work/fx.err" &&
      echo 0 >"$work/fx.code" || echo $? >"$work/fx.code"
    local hostInput=$input
    case $input in /*) hostInput="Z:$input" ;; esac
    # A crash may leave Wine's debugger waiting: the time limit ends it.
    (cd host && timeout 120 "$root/scripts/wine-run.sh" ./velune-host.exe run velune_a.ppi 0 "$hostInput" "$output" \
      --quiet) >/dev/null 2>"$work/host.err" && echo 0 >"$work/host.code" || echo $? >"$work/host.code"
    sed -i 's/^velune-fx: //; s/ (see velune-fx --help)$//' "$work/fx.err"
    sed -i 's/\r$//; s/^velune-host: //; s/ (see velune-host --help)$//; s|Z:/|/|g' "$work/host.err"
  }
  # same LABEL PATTERN INPUT [OUTPUT]: an input both refuse alike. With an
  # empty PATTERN the two reasons must be the same text.
  same() {
    local label=$1 pattern=$2 input=$3 output=${4:-out.png}
    case $input in /*|*/*) ;; *) [ -e "$input" ] && cp "$input" host/ ;; esac
    both "$input" "$output"
    checks=$((checks + 1))
    local problem="" fxCode hostCode
    fxCode=$(cat "$work/fx.code")
    hostCode=$(cat "$work/host.code")
    [ "$fxCode" -eq "$hostCode" ] || problem="exit $hostCode, velune-fx $fxCode"
    [ "$hostCode" -ne 0 ] || problem="$problem; exit 0 for bad input"
    [ "$(wc -l <"$work/host.err")" -eq 1 ] || problem="$problem; not one line on stderr"
    if [ -z "$pattern" ]; then
      cmp -s "$work/fx.err" "$work/host.err" || problem="$problem; velune-fx says: $(head -c 200 "$work/fx.err")"
    else
      grep -qiE "$pattern" "$work/host.err" || problem="$problem; the reason does not say /$pattern/"
      grep -qiE "$pattern" "$work/fx.err" || problem="$problem; velune-fx's does not say /$pattern/: $(cat "$work/fx.err")"
    fi
    local stray
    stray=$(cd host && find . -newer "$work/stamp" \( -name 'out.png' -o -name '.*.tmp-*' \) | head -n 3)
    [ -z "$stray" ] || problem="$problem; left behind: $stray"
    if [ -n "$problem" ]; then
      echo "FAIL velune-host: $label: $problem: $(head -c 200 "$work/host.err")"
      failures=$((failures + 1))
    else
      echo "ok   velune-host: $label (exit $hostCode, $(head -c 120 "$work/host.err"))"
    fi
    rm -f host/out.png
  }
  python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
def png(w, h, depth, colour, idat, interlace=0):
    ihdr = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b'')
rows8 = b''.join(b'\0' + bytes(range(32)) for _ in range(8))
rows16 = b''.join(b'\0' + bytes(range(64)) for _ in range(8))
open('iend-cut.png', 'wb').write(png(8, 8, 8, 6, zlib.compress(rows8))[:-2])
open('iend-cut-16.png', 'wb').write(png(8, 8, 16, 6, zlib.compress(rows16))[:-2])
# Headers of 16384 x 16384 pixels, 16-bit or interlaced, and no data to speak of.
open('claim-16.png', 'wb').write(png(16384, 16384, 16, 6, zlib.compress(b'\0' * 16)))
open('claim-interlaced.png', 'wb').write(png(16384, 16384, 8, 6, zlib.compress(b'\0' * 16), interlace=1))
# Interlaced data one byte short, and with a wrong Adler-32.
passes = zlib.compress(bytes(8 * 1 + 8 * 1))
open('interlaced-short.png', 'wb').write(png(2, 2, 8, 0, zlib.compress(bytes(2 + 2 + 3 - 1)), interlace=1))
data = bytearray(zlib.compress(bytes(2 + 2 + 3), 0)); data[-1] ^= 1
open('interlaced-adler.png', 'wb').write(png(2, 2, 8, 0, bytes(data), interlace=1))
# Animated PNGs of 2 frames, 8-bit and 16-bit: an acTL chunk and a frame
# control chunk before the image data.
def apng(depth, rows):
    ihdr = struct.pack('>IIBBBBB', 2, 2, depth, 0, 0, 0, 0)
    fctl = struct.pack('>IIIIIHHBB', 0, 2, 2, 0, 0, 1, 10, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'acTL', struct.pack('>II', 2, 0)) +
            chunk(b'fcTL', fctl) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
open('apng.png', 'wb').write(apng(8, bytes(2 + 2 + 2)))
open('apng-16.png', 'wb').write(apng(16, bytes(2 + 4 + 4)))
PY
  touch "$work/stamp"
  same "truncated in the header"          ""                truncated-header.png
  same "truncated in the image data"      ""                truncated-data.png
  same "no IEND chunk"                    ""                no-iend.png
  same "IEND cut in its CRC"              ""                iend-cut.png
  same "corrupt image data"               ""                corrupt-idat.png
  same "not a PNG"                        ""                not-png.png
  same "empty file"                       ""                empty.png
  same "missing input"                    ""                nothing.png
  same "header claims 100000 x 100000"    ""                huge-claim.png
  same "header claims 1 x 4000000000"     ""                huge-claim-flat.png
  same "0 x 0 picture"                    ""                zero.png
  same "0 x 5 picture"                    ""                zero-width.png
  same "a flipped data byte"              ""                flipped-byte.png
  same "image data with a bad Adler-32"   ""                bad-adler.png
  same "8-bit indices beyond the palette" ""                palette-bad-index.png
  same "2-bit indices beyond the palette" ""                palette-bad-index-2bit.png
  same "1 x 1 pixel inflating to 256 MiB" ""                bomb.png
  same "grey 1 x 1 inflating to 256 MiB"  ""                bomb-grey.png
  same "8192^2 pixels, a few data bytes"  ""                tiny-data.png
  same "3 GiB that are no picture"        ""                "$work/huge-not-an-image.bin"
  same "/dev/zero"                        ""                /dev/zero
  same "/dev/urandom"                     ""                /dev/urandom
  same "input is a directory"             ""                "$work/adir.png"
  # The 16-bit and interlaced ones, which libspng reads for velune-fx and
  # the reader's own code for velune-host: the same fault, in other words.
  same "16-bit, a flipped data byte"      "CRC"             flipped-byte-16.png
  same "16-bit, a bad Adler-32"           "damaged"         bad-adler-16.png
  same "16-bit, IEND cut in its CRC"      "cut short"       iend-cut-16.png
  same "16-bit 16384^2, 69 bytes"         ""                claim-16.png
  same "interlaced 16384^2, 69 bytes"     ""                claim-interlaced.png
  same "interlaced, data one byte short"  "ends before|short|damaged" interlaced-short.png
  same "interlaced, a bad Adler-32"       "damaged"         interlaced-adler.png
  same "an animated PNG of 2 frames"      ""                apng.png
  same "a 16-bit animated PNG of 2 frames" ""               apng-16.png
  # Sound 16-bit and interlaced pictures: both render them (velune-fx
  # through libspng, velune-host through the reader's own code; the pixels
  # are compared in parity.sh).
  for input in rgba16.png grey16.png interlaced16.png; do
    cp "$input" host/
    rm -f host/out.png
    (cd host && timeout 120 "$root/scripts/wine-run.sh" ./velune-host.exe run velune_a.ppi 0 "$input" out.png --quiet) \
      >/dev/null 2>"$work/host.err" && code=0 || code=$?
    checks=$((checks + 1))
    if [ "$code" -ne 0 ] || [ "$(head -c 4 host/out.png 2>/dev/null | tail -c 3)" != PNG ]; then
      echo "FAIL velune-host: $input: exit $code: $(cat "$work/host.err")"
      failures=$((failures + 1))
    else
      echo "ok   velune-host: $input rendered"
    fi
    rm -f host/out.png
  done
  # 1 GiB of pixels: beyond velune-fx's limit here, beyond a 32-bit host's
  # room for the reader's buffer and the rendered copy.
  same "first allocation fails (16384^2)" "memory"          first-allocation.png
  # Outputs.
  printf 'earlier output' >host/ro.png && chmod 0444 host/ro.png
  same "read-only output"                 ""                good.png ro.png
  [ "$(cat host/ro.png)" = "earlier output" ] || { echo "FAIL velune-host: ro.png changed"; failures=$((failures + 1)); }
  mkdir host/folder.png
  same "output is a folder"               "is a folder"     good.png folder.png
  same "output in a missing folder"       "No such file|not found" good.png missing/out.png
  for name in o.gif o out.png.tmp; do
    same "output named $name"             "names no format" good.png "$name"
  done
  ln -s /dev/full host/full.png
  same "output through a link to /dev/full" "No space left" good.png full.png
  if [ "$(id -u)" -eq 0 ] && mkdir host/small && mount -t tmpfs -o size=64k tmpfs host/small 2>/dev/null; then
    cat /dev/zero >host/small/fill 2>/dev/null || true
    same "a full disk (a 64 KiB tmpfs)"   "No space left"   good.png small/out.png
    [ -z "$(ls -A host/small | grep -v '^fill$')" ] || { echo "FAIL velune-host: litter on the full disk"; failures=$((failures + 1)); }
    # A disk that fills up during the write (24 KiB left, some 400 KiB of
    # faint noise to write, too faint to shine): the same reason, and the
    # earlier output kept.
    rm host/small/fill && head -c 40960 /dev/zero >host/small/fill
    python3 -c '
import random, struct, zlib
random.seed(7)
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
raw = b"".join(b"\0" + bytes(b & 3 for b in random.randbytes(512 * 3)) for _ in range(512))
open("noise.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 512, 512, 8, 2, 0, 0, 0))
                               + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))'
    printf 'earlier output' >host/small/kept.png
    same "a disk that fills up (24 KiB left)" "No space left" noise.png small/kept.png
    [ "$(cat host/small/kept.png)" = "earlier output" ] || { echo "FAIL velune-host: kept.png changed"; failures=$((failures + 1)); }
    [ -z "$(ls -A host/small | grep -v '^fill$\|^kept.png$')" ] || { echo "FAIL velune-host: litter on the full disk"; failures=$((failures + 1)); }
    umount host/small
  else
    echo "skip velune-host: a full disk (needs root to mount a small tmpfs; /dev/full stands in)"
  fi
  # A link is followed: its target replaced, the link kept, by both.
  mkdir host/real && ln -s real/target.png host/link.png
  for tool in fx host; do
    printf 'earlier output' >host/real/target.png
    both good.png link.png
    checks=$((checks + 1))
    if [ "$(cat "$work/$tool.code")" -ne 0 ] || [ ! -L host/link.png ] || [ "$(head -c 4 host/real/target.png | tail -c 3)" != PNG ]; then
      echo "FAIL $tool: output through a link: exit $(cat "$work/$tool.code"): $(cat "$work/$tool.err")"
      failures=$((failures + 1))
    else
      echo "ok   $tool: output through a link (target replaced, link kept)"
    fi
  done
  # A link that leads nowhere is refused by velune-fx (its folder is
  # missing); Wine shows such a link as no file at all (where Windows lists
  # it and velune-host refuses it too), so it is not compared here.
else
  echo "hostile-images: no win32 build at $(dirname "$host"): velune-host not tried"
fi

[ "$peak" -gt 0 ] && echo "hostile-images: peak resident memory of one run: $peak KiB"
echo "hostile-images: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
