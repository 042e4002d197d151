#!/usr/bin/env bash
# velune-fx as a photo and video tool, checked with readers that are not its
# own (Python's PIL, ImageMagick, ffmpeg): the output format from the
# extension or --format, standard input and output, a batch into a directory
# (with its progress bar on a terminal and one line per failing picture), and
# raw RGBA frames piped from and to ffmpeg.
#
#   scripts/tests/fx-pipes.sh
#
# Uses build/native (override with VELUNE_NATIVE_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
fx=$native/tools/fx/velune-fx
sample=$native/tools/sample/velune-sample
python=/usr/bin/python3
require_files fx-pipes "build the native preset first" "$fx" "$sample"

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-fx-pipes.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$sample" in.png --width 96 --height 64 >/dev/null

failures=0
fail() {
  echo "fx-pipes: FAILED: $*" >&2
  failures=$((failures + 1))
}

# pixels FILE|- : "FORMAT WxH" and a digest of the RGBA pixels, as PIL reads them.
pixels() {
  "$python" -c '
import hashlib, io, sys
from PIL import Image
src = sys.argv[1]
im = Image.open(io.BytesIO(sys.stdin.buffer.read()) if src == "-" else src)
fmt = im.format
im = im.convert("RGBA")
print(fmt, "%dx%d" % im.size, hashlib.sha1(im.tobytes()).hexdigest())
' "$1"
}

# near A B LIMIT: the mean difference of two pictures' RGB channels (PIL) is at most LIMIT.
near() {
  "$python" - "$1" "$2" "$3" <<'EOF'
import sys
from PIL import Image, ImageChops, ImageStat
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
mean = sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3
sys.exit(0 if mean <= float(sys.argv[3]) else 1)
EOF
}

# The reference: PNG, whose pixels every other lossless output must match.
"$fx" flare in.png ref.png --range 4
read -r _ _ refDigest < <(pixels ref.png)

# The format comes from the extension, --format overrides it.
for row in "png PNG lossless" "jpg JPEG lossy" "jpeg JPEG lossy" "tif TIFF lossless" "tiff TIFF lossless" \
  "webp WEBP lossy" "PNG PNG lossless"; do
  read -r ext format kind <<<"$row"
  "$fx" flare in.png "out.$ext" --range 4 || { fail "writing out.$ext"; continue; }
  read -r got size digest < <(pixels "out.$ext")
  [ "$got" = "$format" ] || fail "out.$ext is $got, expected $format"
  [ "$size" = 96x64 ] || fail "out.$ext is $size"
  if [ "$kind" = lossless ]; then
    [ "$digest" = "$refDigest" ] || fail "out.$ext has other pixels than ref.png"
  else
    near "out.$ext" ref.png 6 || fail "out.$ext is far from ref.png"
  fi
done
"$fx" flare in.png forced.png --range 4 --format jpeg
[ "$(pixels forced.png | cut -d' ' -f1)" = JPEG ] || fail "--format jpeg did not override the extension"
[ "$(identify -format %m out.tif)" = TIFF ] || fail "ImageMagick does not read out.tif as TIFF"

# --quality: a lower quality gives a smaller file.
for ext in jpg webp; do
  "$fx" flare in.png "q20.$ext" --quality 20
  "$fx" flare in.png "q95.$ext" --quality 95
  [ "$(stat -c %s "q20.$ext")" -lt "$(stat -c %s "q95.$ext")" ] || fail "--quality does not change the $ext size"
done

# Standard input and output.
read -r got size digest < <("$fx" flare - - --range 4 --format png <in.png | pixels -)
[ "$got $size $digest" = "PNG 96x64 $refDigest" ] || fail "stdin to stdout gives $got $size"
[ "$("$fx" flare - - --format webp <out.jpg | pixels - | cut -d' ' -f1)" = WEBP ] || fail "stdout as WebP"

# A batch: every good input written under its name with the suffix, the broken
# one reported on its own line, exit 1; on a terminal the progress bar runs
# over the whole batch and the error line stands apart from it.
mkdir -p sub
cp in.png sub/a.png
cp out.jpg sub/b.jpg
cp out.webp sub/c.webp
printf 'no picture' >sub/broken.png
status=0
"$fx" twincle sub/a.png sub/broken.png sub/b.jpg sub/c.webp --out-dir done --suffix -fx 2>batch.err || status=$?
[ "$status" -eq 1 ] || fail "a batch with a broken file exits $status"
[ "$(wc -l <batch.err)" -eq 1 ] && grep -q '^velune-fx: .*sub/broken.png' batch.err ||
  fail "batch errors: $(cat batch.err)"
[ "$(cd done && ls | tr '\n' ' ')" = "a-fx.png b-fx.jpg c-fx.webp " ] || fail "batch outputs: $(ls done)"
for f in a-fx.png:PNG b-fx.jpg:JPEG c-fx.webp:WEBP; do
  [ "$(pixels "done/${f%%:*}" | cut -d' ' -f1,2)" = "${f#*:} 96x64" ] || fail "done/${f%%:*} does not read back"
done
"$fx" twincle sub/a.png ref-twincle.png
[ "$(pixels done/a-fx.png | cut -d' ' -f3)" = "$(pixels ref-twincle.png | cut -d' ' -f3)" ] ||
  fail "a batch renders other pixels than a single run"
if command -v script >/dev/null; then
  script -qec "'$fx' flare sub/a.png sub/broken.png sub/b.jpg --out-dir tty --format png" /dev/null |
    tr '\r' '\n' >tty.log || true
  grep -q '^velune-fx: .*sub/broken.png' tty.log || fail "the error line is mixed into the bar: $(cat -A tty.log)"
  grep -q '^flare \[#*\] 100%$' tty.log || fail "no batch bar reaching 100%: $(cat -A tty.log)"
  [ "$(ls tty | tr '\n' ' ')" = "a.png b.png " ] || fail "tty batch outputs: $(ls tty)"
fi

# Raw frames: ffmpeg's test pattern through velune-fx and back into ffmpeg;
# each frame matches what velune-fx makes of the same frame as a picture.
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 4 -f rawvideo -pix_fmt rgba - |
    "$fx" flare --raw 64x48 --range 3 |
    ffmpeg -v error -f rawvideo -pix_fmt rgba -s 64x48 -i - -f image2 raw-%d.png
  [ "$(ls raw-*.png | wc -l)" -eq 4 ] || fail "raw frames in: 4, out: $(ls raw-*.png | wc -l)"
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5 -frames:v 4 -f image2 src-%d.png
  for n in 1 4; do
    "$fx" flare "src-$n.png" "fx-$n.png" --range 3
    [ "$(pixels "raw-$n.png" | cut -d' ' -f3)" = "$(pixels "fx-$n.png" | cut -d' ' -f3)" ] ||
      fail "raw frame $n differs from the picture run"
  done
  # A frame cut short at the end: an error, and only the whole frames come out.
  status=0
  head -c $((64 * 48 * 4 * 2 + 100)) /dev/urandom | "$fx" flare --raw 64x48 >cut.raw 2>cut.err || status=$?
  [ "$status" -eq 1 ] && [ "$(stat -c %s cut.raw)" -eq $((64 * 48 * 4 * 2)) ] ||
    fail "short last frame: exit $status, $(stat -c %s cut.raw) bytes, $(cat cut.err)"
fi

if [ "$failures" -gt 0 ]; then
  echo "fx-pipes: $failures failure(s)" >&2
  exit 1
fi
echo "fx-pipes: formats, pipes, batches and raw frames read back right"
