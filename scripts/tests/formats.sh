#!/usr/bin/env bash
# velune-fx's pictures through every format, checked with readers of their
# own: Python's PIL (/usr/bin/python3), ImageMagick, libpng's pngfix and
# exiftool.
#  - Written: PNG, TIFF, JPEG and WebP from one render; PIL and ImageMagick
#    decode the lossless ones to the same pixels, the lossy ones close to
#    them; pngfix finds nothing to mend in the PNG; the PNG's bytes are the
#    same for 1, 3 and all threads.
#  - Read: JPEG, TIFF and WebP inputs, and PNG inputs of other kinds (grey,
#    palette, 16-bit, interlaced), render exactly as the same pixels given as
#    a plain 8-bit RGBA PNG that PIL decoded.
#  - 16 bits: a 16-bit grey ramp in PNG and TIFF comes back at 16 bits and
#    grey, unchanged far from the light; JPEG says that it rounds it.
#  - Metadata: an ICC profile, EXIF and XMP on the input reach every output
#    (TIFF, JPEG, PNG and WebP); --strip drops them.
#
# VELUNE_FX: the velune-fx to test (default: build/native/tools/fx/velune-fx).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fx=${VELUNE_FX:-$root/build/native/tools/fx/velune-fx}
[ -x "$fx" ] || { echo "formats: $fx is missing (build the native preset first)" >&2; exit 1; }
fx=$(realpath "$fx")
py=/usr/bin/python3

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-formats.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "formats: FAIL $*" >&2
  failures=$((failures + 1))
}
run() { "$fx" flare "$@" --quiet --range 4; }

# compare A B TOLERANCE: PIL's pixels of A and B (as RGBA) differ by at most
# TOLERANCE on average per channel (0: identical); RGB only with "rgb".
compare() {
  "$py" - "$@" <<'PY'
import sys
from PIL import Image
a, b, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
mode = 'RGB' if len(sys.argv) > 4 else 'RGBA'
x = Image.open(a).convert(mode).tobytes()
y = Image.open(b).convert(mode).tobytes()
if len(x) != len(y):
    sys.exit('%s and %s differ in size' % (a, b))
mean = sum(abs(p - q) for p, q in zip(x, y)) / len(x)
if (tolerance == 0 and x != y) or mean > tolerance:
    sys.exit('%s and %s differ: mean %.3f' % (a, b, mean))
PY
}

# The input: a night picture with transparency, with a profile, EXIF and XMP.
"$py" - <<'PY'
import io
from PIL import Image, ImageCms, ImageDraw
im = Image.new('RGBA', (160, 96), (8, 10, 30, 255))
d = ImageDraw.Draw(im)
for i in range(40):
    x, y = (i * 37) % 160, (i * 53) % 96
    d.ellipse((x, y, x + 2 + i % 4, y + 2 + i % 3), fill=(255, 240 - i * 3, 200, 255 - i))
im.putpixel((5, 5), (255, 255, 255, 0))
profile = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
im.save('in.png', icc_profile=profile)
PY
exiftool -q -overwrite_original -EXIF:Artist='Velune Tester' -XMP-dc:Title='Night sky' in.png

# Written formats.
run in.png out.png
run in.png out.tif
run in.png out.jpg --quality 95
run in.png out.webp --quality 95
for t in 1 3; do
  run in.png "threads$t.png" --threads "$t"
  cmp -s out.png "threads$t.png" || fail "PNG bytes differ with $t threads"
done
code=0
pngfix out.png >/dev/null 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "pngfix finds problems in the PNG (exit $code)"
compare out.png out.tif 0 || fail "PNG and TIFF decode to different pixels"
convert out.png rgba:magick-png.rgba && convert out.tif rgba:magick-tif.rgba
cmp -s magick-png.rgba magick-tif.rgba || fail "ImageMagick decodes the PNG and TIFF differently"
"$py" -c "
from PIL import Image
import sys
sys.exit(Image.open('out.png').tobytes() != open('magick-png.rgba', 'rb').read())" || fail "PIL and ImageMagick disagree on the PNG"
compare out.png out.jpg 3 rgb || fail "the JPEG is far from the render"
compare out.png out.webp 3 || fail "the WebP is far from the render"
for f in out.tif out.jpg out.webp; do
  identify "$f" >/dev/null 2>&1 || fail "ImageMagick cannot read $f"
done

# Read formats and PNG kinds: each renders as its PIL decoding does.
"$py" - <<'PY'
from PIL import Image
im = Image.open('in.png').convert('RGBA')
im.convert('RGB').save('in.jpg', quality=90)
im.save('in.tif')
im.save('in.webp', quality=90)
im.convert('L').save('grey.png')
im.convert('P', palette=Image.ADAPTIVE, colors=20).save('palette.png')
im.convert('RGB').save('rgb.png')
PY
convert in.png -depth 16 rgba16.png
convert in.png -interlace PNG interlaced.png
convert in.png -colors 4 -depth 2 -define png:color-type=3 palette2.png
for input in in.jpg in.tif in.webp grey.png palette.png palette2.png rgb.png rgba16.png interlaced.png; do
  "$py" -c "
from PIL import Image
import sys
Image.open(sys.argv[1]).convert('RGBA').save(sys.argv[2])" "$input" "ref-$input.png"
  run "$input" "from-$input.png" && run "ref-$input.png" "from-ref-$input.png" || { fail "cannot render $input"; continue; }
  # The pixels: a grey or RGB input is written as grey or RGB, its reference as RGBA.
  cmp -s <(convert "from-$input.png" -depth 8 rgba:-) <(convert "from-ref-$input.png" -depth 8 rgba:-) ||
    fail "$input is not decoded as PIL decodes it"
done

# 16 bits: a grey ramp of PIL's, a light in one corner, comes back from PNG
# and TIFF at 16 bits and grey, every pixel far from the light as it was
# (all its levels); JPEG rounds it and says so on one line.
"$py" - <<'PY'
from PIL import Image
w, h = 512, 256
im = Image.new('I;16', (w, h))
im.putdata([65535 if x < 6 and y < 6 else (x * 97 + y * 211) % 50000 for y in range(h) for x in range(w)])
im.save('ramp16.png')
im.save('ramp16.tif')
PY
for ext in png tif; do
  run "ramp16.$ext" "deep.$ext" || { fail "cannot render ramp16.$ext"; continue; }
  [ "$(identify -format '%z %[channels]' "deep.$ext")" = "16 gray" ] ||
    fail "deep.$ext is $(identify -format '%z %[channels]' "deep.$ext"), not 16-bit grey"
  "$py" - "deep.$ext" "ramp16.$ext" <<'PY' || fail "deep.$ext does not keep the ramp's levels"
import sys
from PIL import Image
out, ramp = Image.open(sys.argv[1]).load(), Image.open(sys.argv[2]).load()
far = [(x, y) for y in range(128, 256) for x in range(256, 512)]
if any(out[p] != ramp[p] for p in far):
    sys.exit('pixels far from the light changed')
if len({out[p] for p in far}) < 30000:
    sys.exit('levels lost far from the light')
if all(out[x, y] == ramp[x, y] for y in range(32) for x in range(32)):
    sys.exit('no light near the corner')
PY
done
run ramp16.png deep.jpg 2>err && [ "$(cat err)" = "velune-fx: deep.jpg holds 8 bits: the 16-bit picture was rounded" ] ||
  fail "a 16-bit picture into JPEG says '$(cat err)'"

# Metadata.
expect_tags() {
  local file=$1 wanted=$2 tags
  tags=$(exiftool -s -s -s -EXIF:Artist -XMP-dc:Title -ICC_Profile:ProfileDescription "$file" | tr '\n' '|')
  [ "$tags" = "$wanted" ] || fail "$file carries '$tags', expected '$wanted'"
}
all='Velune Tester|Night sky|sRGB built-in|'
expect_tags in.png "$all"
expect_tags out.png "$all"
expect_tags out.jpg "$all"
expect_tags out.webp "$all"
expect_tags out.tif "$all"
for ext in png jpg tif webp; do
  run in.png "stripped.$ext" --strip
  expect_tags "stripped.$ext" ''
done

if [ "$failures" -gt 0 ]; then
  echo "formats: $failures failure(s)" >&2
  exit 1
fi
echo "formats: every format written and read as other readers see it, metadata kept and stripped"
