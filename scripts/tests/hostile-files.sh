#!/usr/bin/env bash
# velune-fx against headers that promise more than their data holds, outputs
# that lead back to inputs, signals during a write and pictures that must keep
# what they carry. Each run is limited to 1 GiB of address space: a reader
# that took a 16384 x 16384 buffer (1 GiB) before finding no data behind the
# header fails on memory instead of naming the fault.
#
# VELUNE_FX: the velune-fx to test (default: build/native/tools/fx/velune-fx).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
fx=${VELUNE_FX:-$root/build/native/tools/fx/velune-fx}
sample=${VELUNE_SAMPLE:-$(dirname "$fx")/../sample/velune-sample}
require_files hostile-files "build the native preset first" "$fx" "$sample"
require_tools hostile-files exiftool cjpeg djpeg convert
fx=$(realpath "$fx")
sample=$(realpath "$sample")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

/usr/bin/python3 - <<'PY'
import struct, zlib

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def png(w, h, depth, colour, idat, interlace=0):
    ihdr = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', idat) + chunk(b'IEND', b'')

def save(name, data):
    open(name, 'wb').write(data)

def tiff(w, h, bits, pixels, orientation=None, offset=None):
    """An uncompressed RGB TIFF, little-endian, one strip; offset moves the strip."""
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(pixels))]
    if orientation:
        entries.append((274, 3, 1, orientation))
    entries.sort()
    ifd_size = 2 + 12 * len(entries) + 4
    bps_at = 8 + ifd_size
    data_at = bps_at + 6
    out = b''
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bps_at
        if tag == 273:
            value = data_at if offset is None else offset
        packed = struct.pack('<H', value) + b'\0\0' if kind == 3 and count == 1 else struct.pack('<I', value)
        out += struct.pack('<HHI', tag, kind, count) + packed
    head = b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', len(entries)) + out + b'\0\0\0\0'
    return head + struct.pack('<HHH', bits, bits, bits) + pixels

side = 16384
few = zlib.compress(b'\0' * 64)
# Headers of 16384 x 16384 with a few bytes behind them (the JPEG with 40 KB:
# more than a 16384th of its pixels, less than one bit for each block).
save('interlaced-claim.png', png(side, side, 8, 6, few, interlace=1))
save('deep-claim.png', png(side, side, 16, 6, few))
save('claim.tif', tiff(side, side, 8, b'\0' * 64))
save('claim-elsewhere.tif', tiff(side, side, 8, b'\0' * 64, offset=1 << 30))
vp8x = b'VP8X' + struct.pack('<I', 10) + b'\0\0\0\0' + (side - 1).to_bytes(3, 'little') * 2
save('claim.webp', b'RIFF' + struct.pack('<I', 4 + len(vp8x)) + b'WEBP' + vp8x)
# A WebP header of 4096 x 4096 and 64 MiB of zeros behind it (a sparse
# file): eight million empty chunks.
vp8x4k = b'VP8X' + struct.pack('<I', 10) + b'\0\0\0\0' + (4095).to_bytes(3, 'little') * 2
with open('empty-chunks.webp', 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 4 + len(vp8x4k) + (64 << 20)) + b'WEBP' + vp8x4k)
    f.truncate(12 + len(vp8x4k) + (64 << 20))
sof2 = b'\xff\xc2' + struct.pack('>HBHHB', 17, 8, side, side, 3) + b'\x01\x22\x00\x02\x11\x01\x03\x11\x01'
dht = b'\xff\xc4' + struct.pack('>H', 2 + 17 + 1) + b'\x00' + b'\x01' + b'\x00' * 15 + b'\x00'
sos = b'\xff\xda' + struct.pack('>HB', 12, 3) + b'\x01\x00\x02\x00\x03\x00\x00\x00\x00'
save('claim-progressive.jpg', b'\xff\xd8' + sof2 + dht + sos + b'\x00' * 40000 + b'\xff\xd9')
# Arithmetic coding: its decoder reads the end of the data as zeros, and
# the data of a plain picture take a few bytes, so only the missing end of
# the file tells the file is cut.
sof9 = b'\xff\xc9' + sof2[2:]
save('claim-arithmetic.jpg', b'\xff\xd8' + sof9 + sos + b'\x00' * 40)
# Valid 16-bit and interlaced pictures cut inside the CRC of their IEND.
rows16 = b''.join(b'\0' + struct.pack('>HHH', x * 3000, y * 9000, 40000) * 1 for y in range(6) for x in [0])
good16 = png(1, 6, 16, 2, zlib.compress(rows16))
save('iend-cut-16.png', good16[:-3])
rows8 = b''.join(b'\0' + bytes([x * 30, y * 40, 90, 255]) for y in range(6) for x in [0])
save('iend-cut-interlaced.png', png(1, 6, 8, 6, zlib.compress(b''.join(b'\0' + bytes([0, y * 40, 90, 255]) for y in range(6))), interlace=1)[:-2])
import struct
# Progressive JPEGs of one 8 x 8 grey block and many scans: the DC and every
# AC coefficient first at bit top, then refined bit by bit (64 scans a bit).
def seg(marker, body): return b'\xff' + bytes([marker]) + struct.pack('>H', len(body) + 2) + body
def scans_jpeg(top):
    dqt = seg(0xdb, b'\x00' + b'\x01' * 64)
    sof = seg(0xc2, struct.pack('>BHHB', 8, 8, 8, 1) + b'\x01\x11\x00')
    table = b'\x01' + b'\x00' * 15 + b'\x00'  # one code of one bit, for symbol 0
    dht = seg(0xc4, b'\x00' + table + b'\x10' + table)
    def sos(ss, se, ah, al): return seg(0xda, bytes([1, 1, 0x00, ss, se, (ah << 4) | al])) + b'\x7f'
    out = b'\xff\xd8' + dqt + sof + dht + sos(0, 0, 0, top)
    out += b''.join(sos(k, k, 0, top) for k in range(1, 64))
    for al in range(top, 0, -1):
        out += sos(0, 0, al, al - 1) + b''.join(sos(k, k, al, al - 1) for k in range(1, 64))
    return out + b'\xff\xd9'
open('many-scans.jpg', 'wb').write(scans_jpeg(13))   # 896 scans
open('few-scans.jpg', 'wb').write(scans_jpeg(6))     # 448 scans
# 64 x 70000: within the pixel limit, beyond JPEG's 65535 rows; one column
# of 65500 rows, libjpeg's largest side, and of one more.
save('tall.png', png(64, 70000, 8, 2, zlib.compress((b'\0' + b'\x40' * 192) * 70000)))
for rows in (65500, 65501):
    save(f'tall-{rows}.png', png(1, rows, 8, 2, zlib.compress((b'\0\x30\x60\x90') * rows)))
# A progressive grey JPEG of 8192 x 8192 and 568 scans in 205 KB, every
# coefficient zero: the DC in one scan (a bit a block), each AC coefficient
# from bit 8 down in scans of end-of-band runs of 2^14 blocks.
def eob_scans_jpeg(side, top):
    blocks = (side // 8) ** 2
    dqt = seg(0xdb, b'\x00' + b'\x01' * 64)
    sof = seg(0xc2, struct.pack('>BHHB', 8, side, side, 1) + b'\x01\x11\x00')
    dc = seg(0xc4, b'\x00' + b'\x01' + b'\x00' * 15 + b'\x00')  # one code, "0", for DC category 0
    ac = seg(0xc4, b'\x10' + b'\x01' + b'\x00' * 15 + b'\xe0')  # one code, "0", for EOB14
    def sos(ss, se, ah, al): return seg(0xda, bytes([1, 1, 0x00, ss, se, (ah << 4) | al]))
    runs = b'\x00' * ((blocks // 16384 * 15 + 7) // 8)
    out = b'\xff\xd8' + dqt + sof + dc + ac + sos(0, 0, 0, 0) + b'\x00' * (blocks // 8)
    for al in range(top, -1, -1):
        out += b''.join(sos(k, k, 0 if al == top else al + 1, al) + runs for k in range(1, 64))
    return out + b'\xff\xd9'
save('scans-8192.jpg', eob_scans_jpeg(8192, 8))
# Two pages, two frames.
from PIL import Image
pages = [Image.new('RGB', (8, 6), c) for c in ((200, 40, 40), (40, 200, 40))]
pages[0].save('pages.tif', save_all=True, append_images=pages[1:])
pages[0].save('frames.png', save_all=True, append_images=pages[1:], duration=100)
# An honest 8192 x 8192 picture (256 MiB of pixels, 1.3 MB of file).
row = b'\0' + b'\x20\x20\x20\xff' * 8192
z = zlib.compressobj(1)
save('honest.png', png(8192, 8192, 8, 6, b''.join(z.compress(row * 256) for _ in range(32)) + z.flush()))
# One stored picture of 4 x 3 in every orientation, at 8 and at 16 bits (the
# 16-bit samples are the 8-bit ones times 257, so both read the same).
px = [(x * 60, y * 100, (x + y) * 20) for y in range(3) for x in range(4)]
p8 = b''.join(bytes(p) for p in px)
p16 = b''.join(struct.pack('<HHH', *(c * 257 for c in p)) for p in px)
for o in range(1, 9):
    save(f'o{o}-8.tif', tiff(4, 3, 8, p8, orientation=o))
    save(f'o{o}-16.tif', tiff(4, 3, 16, p16, orientation=o))
PY

# 1 GiB of zeros behind a TIFF's first bytes (a sparse file).
printf 'II*\0' >zeros.tif && truncate -s 1G zeros.tif

limit_kb=1048576
failures=0
checks=0
note() {
  checks=$((checks + 1))
  if [ -n "$2" ]; then
    echo "FAIL $1: $2"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
no_litter() { find . -name '.*.tmp-*' | head -n 3; }

# refused PATTERN LABEL INPUT: one line naming PATTERN, exit 1, no output.
refused() {
  local pattern=$1 label=$2 input=$3 code=0 problem=
  (ulimit -v "$limit_kb"; "$fx" twincle "$input" out.png --quiet) >/dev/null 2>err || code=$?
  [ "$code" -eq 1 ] || problem="exit $code"
  [ "$(wc -l <err)" -eq 1 ] || problem="$problem; not one line on stderr"
  sed "s|$input||g" err | grep -qiE "$pattern" || problem="$problem; the reason does not say /$pattern/"
  [ ! -e out.png ] || problem="$problem; output written"
  [ -z "$(no_litter)" ] || problem="$problem; temporary file left"
  note "$label" "${problem:+$problem: $(head -c 200 err)}"
  rm -f out.png
}
refused "short"           "interlaced 16384^2 PNG, a few data bytes"   interlaced-claim.png
refused "short"           "16-bit 16384^2 PNG, a few data bytes"       deep-claim.png
refused "short"           "16384^2 TIFF, a few data bytes"             claim.tif
refused "short"           "16384^2 TIFF, its strip beyond the file"    claim-elsewhere.tif
refused "missing"         "WebP extended header alone (16384^2)"       claim.webp
refused "short"           "progressive 16384^2 JPEG, a few data bytes" claim-progressive.jpg
refused "short"           "arithmetic 16384^2 JPEG, no data behind it" claim-arithmetic.jpg
refused "TIFF header"     "1 GiB of zeros behind a TIFF's first bytes" zeros.tif
refused "896 scans, more than the 500" "a progressive JPEG of 896 scans" many-scans.jpg
# Scans counted from the markers before the picture's buffer is taken:
# under 256 MiB of address space, where the buffers of 8192 x 8192 cannot
# be had.
limit_kb=262144
refused "568 scans"       "8192^2 progressive JPEG of 568 scans, 256 MiB" scans-8192.jpg
# Counted before libwebp's demuxer keeps a record of each (five times the
# file's size).
refused "1024 chunks"     "a WebP of 8 million empty chunks, 256 MiB"  empty-chunks.webp
limit_kb=1048576
refused "IEND|short"      "16-bit PNG cut inside the IEND CRC"         iend-cut-16.png
refused "IEND|short"      "interlaced PNG cut inside the IEND CRC"     iend-cut-interlaced.png

# Honest arithmetic-coded JPEGs of every subsampling, sequential and
# progressive, with restart markers, plain and busy, from one pixel up, read
# as libjpeg-turbo's djpeg decodes them (twincle with no streaks changes no
# pixel).
/usr/bin/python3 - <<'PY'
import random
random.seed(7)
for w, h in [(1, 1), (17, 9), (333, 250), (1024, 768)]:
    busy = bytes(random.randrange(256) for _ in range(w * h * 3))
    open(f'busy-{w}x{h}.ppm', 'wb').write(b'P6 %d %d 255\n' % (w, h) + busy)
    open(f'plain-{w}x{h}.ppm', 'wb').write(b'P6 %d %d 255\n' % (w, h) + bytes([40, 90, 200]) * (w * h))
PY
for ppm in busy-*.ppm plain-*.ppm; do
  for options in "-sample 1x1" "-sample 2x1" "-sample 2x2" "-grayscale" "-progressive" "-restart 1 -sample 2x2"; do
    problem=
    cjpeg -arithmetic $options -outfile ari.jpg "$ppm"
    djpeg -outfile ari.ppm ari.jpg
    "$fx" twincle ari.jpg ari.png --range -1 --quiet 2>err || problem="failed: $(cat err)"
    [ -n "$problem" ] || cmp -s <(convert ari.png -alpha off rgb:-) <(convert ari.ppm -colorspace sRGB -type TrueColor rgb:-) ||
      problem="pixels differ from djpeg's"
    note "arithmetic JPEG ${ppm%.ppm} $options" "$problem"
  done
done

code=0
"$fx" flare few-scans.jpg out.png --quiet 2>err || code=$?
[ "$code" -eq 0 ] && problem= || problem="exit $code: $(cat err)"
note "a progressive JPEG of 448 scans" "$problem"
rm -f out.png

# JPEG's frame header holds 16 bits of height, and libjpeg reads 65500 rows
# at most: 70000 rows and 65501 are refused, and an earlier output stays as
# it was; 65500 are written and read back by djpeg and by velune-fx.
printf 'earlier' >earlier.txt
for input in tall.png tall-65501.png; do
  cp earlier.txt tall.jpg
  code=0
  "$fx" flare "$input" tall.jpg --quiet 2>err || code=$?
  problem=
  [ "$code" -eq 1 ] || problem="exit $code"
  [ "$(wc -l <err)" -eq 1 ] && grep -q 65500 err || problem="$problem; the limit is not named on one line"
  cmp -s tall.jpg earlier.txt || problem="$problem; tall.jpg replaced"
  note "JPEG of $input refused, the earlier output kept" "${problem:+$problem: $(cat err)}"
done
rm -f tall.jpg
problem=
"$fx" flare tall-65500.png tall.jpg --quiet 2>err || problem="failed: $(cat err)"
djpeg -outfile tall.ppm tall.jpg 2>err && [ ! -s err ] && [ "$(head -n 2 tall.ppm | tr '\n' ' ')" = "P6 1 65500 " ] ||
  problem="$problem; djpeg: $(cat err)"
"$fx" twincle tall.jpg back.png --quiet 2>err || problem="$problem; not read back: $(cat err)"
note "JPEG of 1 x 65500 written and read back" "$problem"
rm -f tall.jpg tall.ppm back.png

# A picture of two pages or frames rendered onto itself: refused, naming
# them, the file as it was (not cut to its first).
for input in pages.tif frames.png; do
  before=$(md5sum <"$input")
  code=0
  "$fx" flare "$input" "$input" --quiet 2>err || code=$?
  problem=
  [ "$code" -eq 1 ] || problem="exit $code"
  [ "$(wc -l <err)" -eq 1 ] && grep -qE "2 (pages|frames)" err || problem="$problem; the count is not named on one line"
  [ "$(md5sum <"$input")" = "$before" ] || problem="$problem; $input changed"
  note "$input onto itself" "${problem:+$problem: $(cat err)}"
done

# Data that never ends on standard input behind a header: refused at the
# reader's bound, in an address space that holds the bound once but not the
# old and the new buffer of one that grows (TIFF: the largest file, 1 GiB
# and 64 MiB; the others the data an 8192 x 8192 picture can take).
cat >endless.py <<'PY'
import struct, sys, zlib
kind = sys.argv[1]
out = sys.stdout.buffer
def chunk(k, data):
    return struct.pack('>I', len(data)) + k + data + struct.pack('>I', zlib.crc32(k + data) & 0xffffffff)
body = bytes(1 << 22)
if kind == 'jpeg':
    sof = b'\xff\xc0' + struct.pack('>HBHHB', 11, 8, 8192, 8192, 1) + b'\x01\x11\x00'
    dht = b'\xff\xc4' + struct.pack('>H', 2 + 17 + 1) + b'\x00' + b'\x01' + b'\x00' * 15 + b'\x00'
    sos = b'\xff\xda' + struct.pack('>HB', 8, 1) + b'\x01\x00\x00\x3f\x00'
    head = b'\xff\xd8' + sof + dht + sos
elif kind == 'tiff':
    head = b'II*\0' + struct.pack('<I', 8)
else:
    ihdr = struct.pack('>IIBBBBB', 8192, 8192, 8, 6, 0, 0, 1 if kind == 'interlaced' else 0)
    head = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
    body = chunk(b'IDAT', body)
try:
    out.write(head)
    while True:
        out.write(body)
except BrokenPipeError:
    pass
PY
endless() {
  local kind=$1 kb=$2 pattern=$3 code problem=
  set +e
  /usr/bin/python3 endless.py "$kind" 2>/dev/null | (ulimit -v "$kb"; "$fx" flare - out.png --format png --quiet) 2>err
  code=${PIPESTATUS[1]}
  set -e
  [ "$code" -eq 1 ] || problem="exit $code"
  [ "$(wc -l <err)" -eq 1 ] && grep -q "$pattern" err || problem="$problem; the reason does not say '$pattern'"
  [ ! -e out.png ] || problem="$problem; output written"
  note "endless $kind data on standard input in $((kb >> 10)) MiB" "${problem:+$problem: $(head -c 200 err)}"
  rm -f out.png
}
endless tiff 1572864 "larger than the largest picture"
endless jpeg 655360 "more data than a 8192x8192 picture needs"
endless png 655360 "exceeds what a 8192x8192 picture can hold"
endless interlaced 655360 "exceeds what a 8192x8192 picture can hold"

# --raw with no frame at all takes no frame buffers (4 GiB at 16384^2).
code=0
(ulimit -v "$limit_kb"; "$fx" flare --raw 16384x16384 </dev/null >raw.out 2>err) || code=$?
[ "$code" -eq 0 ] && [ ! -s raw.out ] && [ ! -s err ] && problem= || problem="exit $code, $(head -c 200 err)"
note "--raw 16384x16384 from an empty input" "$problem"

# A batch whose output is a symbolic link to another of its inputs.
mkdir -p a c out
cp o1-8.tif a/x.tif && cp o2-8.tif c/y.tif
ln -s ../a/x.tif out/y.tif
before=$(md5sum <a/x.tif)
code=0
"$fx" flare a/x.tif c/y.tif --out-dir out --quiet 2>err || code=$?
problem=
[ "$code" -eq 2 ] || problem="exit $code"
[ "$(md5sum <a/x.tif)" = "$before" ] || problem="$problem; a/x.tif was replaced"
note "batch output linked to another input" "${problem:+$problem: $(cat err)}"
# ... and a hard link of one.
rm out/y.tif && ln a/x.tif out/y.tif
code=0
"$fx" flare a/x.tif c/y.tif --out-dir out --quiet 2>err || code=$?
[ "$code" -eq 2 ] && [ "$(md5sum <a/x.tif)" = "$before" ] && problem= || problem="exit $code: $(cat err)"
note "batch output hard-linked to another input" "$problem"

# A batch holds no more pictures at once than its memory allows: six of
# 8192 x 8192 under 3 GiB of address space all render (side by side, every
# one would take its buffers at once and some would fail), and one that alone
# exceeds the budget under 1 GiB is refused by name while the others go on.
mkdir -p bigs
for i in 1 2 3 4 5 6; do ln -f honest.png "bigs/b$i.png"; done
code=0
(ulimit -v 3145728; "$fx" flare bigs/*.png --out-dir bigs-out --quiet) 2>err || code=$?
[ "$code" -eq 0 ] && [ "$(ls bigs-out | wc -l)" -eq 6 ] && problem= || problem="exit $code: $(head -c 300 err)"
note "a batch of six 8192^2 pictures in 3 GiB" "$problem"
code=0
(ulimit -v "$limit_kb"; "$fx" flare honest.png o1-8.tif --out-dir budget-out --quiet) 2>err || code=$?
problem=
[ "$code" -eq 1 ] || problem="exit $code"
grep -q "honest.png needs .* MiB, more than the memory budget" err || problem="$problem; honest.png not refused by name"
[ -e budget-out/o1-8.tif ] || problem="$problem; the small picture was not written"
note "a batch picture beyond the memory budget" "${problem:+$problem: $(cat err)}"
rm -rf bigs bigs-out budget-out

# Signals that end the process while the output is being written (the input
# a FIFO that never comes): no temporary file stays, the earlier output stays.
# Job control on, so that the background run does not start with SIGINT and
# SIGQUIT ignored.
set -m
for sig in INT TERM HUP QUIT USR1 USR2 ALRM PIPE; do
  rm -f in.fifo && mkfifo in.fifo
  printf 'earlier' >sig.png
  exec 3<>in.fifo
  "$fx" flare in.fifo sig.png --quiet 2>/dev/null &
  pid=$!
  for _ in $(seq 2400); do [ -n "$(no_litter)" ] && break; sleep 0.05; done
  seen=$(no_litter)
  kill -s "$sig" "$pid"
  wait "$pid" 2>/dev/null || true
  exec 3>&-
  problem=
  [ -n "$seen" ] || problem="no temporary file seen"
  [ -z "$(no_litter)" ] || problem="$problem; left: $(no_litter)"
  [ "$(cat sig.png)" = earlier ] || problem="$problem; sig.png changed"
  note "SIG$sig during a write" "$problem"
  find . -name '.*.tmp-*' -delete
done
set +m
# The file size limit: the write fails with a message, nothing stays.
code=0
(ulimit -f 4; "$fx" flare tall.png big.png --quiet --compression 0) 2>err || code=$?
problem=
[ "$code" -eq 1 ] || problem="exit $code"
grep -qi "big.png.*too large" err || problem="$problem; no message naming big.png"
[ ! -e big.png ] && [ -z "$(no_litter)" ] || problem="$problem; output or temporary file left"
note "the file size limit during a write" "${problem:+$problem: $(cat err)}"

# Messages: an empty output name, and a newline in a name, on one line.
code=0
"$fx" flare o1-8.tif '' --format png 2>err || code=$?
[ "$code" -eq 1 ] && grep -q "output name is empty" err && problem= || problem="exit $code: $(cat err)"
note "an empty output name" "$problem"
code=0
"$fx" flare $'no\nsuch.png' out.png 2>err || code=$?
[ "$code" -eq 1 ] && [ "$(wc -l <err)" -eq 1 ] && grep -qF 'no\nsuch.png' err && problem= || problem="exit $code: $(cat err)"
note "a newline in an input name" "$problem"

# velune-sample writes the format its output's name says, and refuses a
# name that says none.
for name in s.gif s.bmp s; do
  code=0
  "$sample" "$name" 2>err || code=$?
  [ "$code" -eq 2 ] && [ ! -e "$name" ] && grep -q "names no format" err && problem= || problem="exit $code: $(cat err)"
  note "velune-sample into $name" "$problem"
done

# TIFF orientation: every orientation, at 8 and 16 bits, keeps the stored
# pixels (the same render as orientation 1) and its tag, into TIFF and into
# the formats that carry it in EXIF.
"$fx" flare o1-8.tif ref.png --quiet
for o in 1 2 3 4 5 6 7 8; do
  for depth in 8 16; do
    problem=
    "$fx" flare "o$o-$depth.tif" "r.png" --quiet 2>err || problem="failed: $(cat err)"
    # At 8 bits: a 16-bit TIFF comes out at 16 bits, its samples the 8-bit ones times 257.
    cmp -s <(convert r.png -depth 8 rgba:-) <(convert ref.png -depth 8 rgba:-) || problem="$problem; pixels not in stored order"
    [ "$(identify -format %z r.png)" = "$depth" ] || problem="$problem; written at $(identify -format %z r.png) bits"
    for ext in tif jpg png webp; do
      "$fx" flare "o$o-$depth.tif" "r.$ext" --quiet 2>err || problem="$problem; .$ext failed: $(cat err)"
      got=$(exiftool -n -s3 -Orientation "r.$ext")
      [ "$got" = "$o" ] || problem="$problem; .$ext has orientation '$got'"
    done
    note "TIFF orientation $o at $depth bits" "$problem"
  done
done

# Metadata across formats: a picture's Orientation (in the file's own TIFF
# directory or in its EXIF block) and its GPS directory reach every output
# format from every input format.
for e in png jpg tif webp; do
  "$sample" "meta.$e"
  exiftool -q -overwrite_original -Orientation#=6 -GPSLatitude=12.5 -GPSLatitudeRef=N "meta.$e"
done
for from in png jpg tif webp; do
  for to in png jpg tif webp; do
    problem=
    "$fx" flare "meta.$from" "kept.$to" --quiet 2>err || problem="failed: $(cat err)"
    got=$(exiftool -n -s3 -Orientation -GPSLatitude "kept.$to" | tr '\n' ' ')
    [ "$got" = "6 12.5 " ] || problem="$problem; orientation and latitude: '$got'"
    note "metadata from .$from to .$to" "$problem"
  done
done
# XMP beyond one JPEG marker segment: a JPEG output keeps what fits in the
# standard part and the rest as extended XMP; every pair of formats that
# carries XMP gives exiftool the same packet back (the JPEG input written by
# exiftool itself, as extended XMP), nothing said on stderr.
head -c 70000 /dev/zero | tr '\0' x >big.txt
head -c 30000 /dev/zero | tr '\0' y >rights.txt
# (exiftool reads a JPEG's extended part only along with the note that names it.)
xmp_of() { exiftool -sort -j -XMP:all "$1" | grep -v -e '"SourceFile"' -e '"HasExtendedXMP"' | sed 's/,$//'; }
for e in png jpg tif webp; do
  cp "meta.$e" "bigxmp.$e"
  exiftool -q -overwrite_original '-XMP-dc:Description<=big.txt' '-XMP-dc:Rights<=rights.txt' -XMP-dc:Title=Night \
    -XMP-dc:Subject=sky -XMP-dc:Subject=stars "bigxmp.$e"
done
for from in png jpg tif webp; do
  for to in png jpg tif webp; do
    problem=
    "$fx" flare "bigxmp.$from" "bigxmp-out.$to" --quiet 2>err || problem="failed: $(cat err)"
    [ -s err ] && problem="$problem; said: $(cat err)"
    cmp -s <(xmp_of "bigxmp.$from") <(xmp_of "bigxmp-out.$to") || problem="$problem; the XMP differs"
    warning=$(exiftool -s3 -Warning "bigxmp-out.$to")
    [ -z "$warning" ] || problem="$problem; exiftool: $warning"
    note "a 100 KB XMP packet from .$from to .$to" "$problem"
  done
done
# The JPEG's standard part alone: at most one segment, the small properties
# and the note naming the MD5 of the extended part.
problem=$(/usr/bin/python3 - bigxmp-out.jpg <<'PY'
import hashlib, re, sys
data = open(sys.argv[1], 'rb').read()
at, standard, pieces = 2, None, {}
while data[at] == 0xff and data[at + 1] != 0xda:
    size = int.from_bytes(data[at + 2:at + 4], 'big')
    body = data[at + 4:at + 2 + size]
    if body.startswith(b'http://ns.adobe.com/xap/1.0/\0'):
        standard = body[29:]
    elif body.startswith(b'http://ns.adobe.com/xmp/extension/\0'):
        guid, full, offset = body[35:67], int.from_bytes(body[67:71], 'big'), int.from_bytes(body[71:75], 'big')
        pieces[offset] = body[75:]
    at += 2 + size
extended = b''.join(pieces[k] for k in sorted(pieces))
note = re.search(rb'xmpNote:HasExtendedXMP=["\']([0-9A-F]{32})', standard or b'')
if not note or note.group(1).decode() != hashlib.md5(extended).hexdigest().upper():
    print('no note with the MD5 of the extended part')
elif b'Night' not in standard or b'stars' not in standard or b'xxxxxxxxxx' in standard:
    print('the standard part does not hold the small properties alone')
elif len(extended) != full or guid != note.group(1):
    print('the extended pieces do not add up')
PY
)
note "the standard part of a JPEG's large XMP" "$problem"

# What a JPEG cannot hold at all (EXIF beyond one segment, a profile beyond
# 255 of them) is said once, on one line naming the output, and the picture
# written.
/usr/bin/python3 - <<'PY'
import struct
icc = bytearray(open('/usr/share/color/icc/ghostscript/srgb.icc', 'rb').read())
size = 17 * 1000 * 1000
icc += bytes(size - len(icc))
icc[0:4] = struct.pack('>I', size)
open('huge.icc', 'wb').write(icc)
PY
cp meta.png toolarge.png
exiftool -q -overwrite_original '-ICC_Profile<=huge.icc' '-EXIF:UserComment<=big.txt' toolarge.png
code=0
"$fx" flare toolarge.png toolarge.jpg --quiet 2>err || code=$?
[ "$code" -eq 0 ] && [ -s toolarge.jpg ] && [ "$(wc -l <err)" -eq 1 ] &&
  grep -q "toolarge.jpg: not kept: the EXIF block (70[0-9]* bytes, a JPEG holds 65527); the ICC profile (17000000 bytes" err &&
  problem= || problem="exit $code: $(cat err)"
note "EXIF and a profile too large for a JPEG" "$problem"

echo "hostile-files: $((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
