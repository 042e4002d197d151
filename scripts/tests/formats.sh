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
  cmp -s "from-$input.png" "from-ref-$input.png" || fail "$input is not decoded as PIL decodes it"
done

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
