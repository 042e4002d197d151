#!/usr/bin/env bash
# Makes docs/gallery.md and its thumbnails (docs/gallery/*.jpg) from the four
# photographs of Debian's python3-skimage: each filter and pattern with the
# photo defaults, earlier versions' look (threshold 0) beside the new one, a
# threshold by range sheet, and per photo and filter the pixels that become
# white and the mean lift, beside gegl:bloom with its defaults.
#
#   scripts/gallery.sh
#
# Needs the native build (velune-fx), gegl and /usr/bin/python3 with PIL and
# numpy (python3-pil, python3-numpy, python3-skimage).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fx=${VELUNE_NATIVE_BUILD:-$root/build/native}/tools/fx/velune-fx
data=/usr/lib/python3/dist-packages/skimage/data
out=$root/docs/gallery
[ -x "$fx" ] || { echo "gallery: build the native preset first" >&2; exit 1; }
[ -d "$data" ] || { echo "gallery: install python3-skimage" >&2; exit 1; }
command -v gegl >/dev/null || { echo "gallery: install gegl" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-gallery.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

photos=(rocket.jpg hubble_deep_field.jpg astronaut.png coffee.png)
# name|filter|options
looks=(
  "flare|flare|"
  "sunny|twincle|"
  "cross|twincle|--pattern cross"
  "snow|twincle|--pattern snow"
  "diagonal|twincle|--pattern diagonal"
  "star6|twincle|--arms 6 --angle 15"
  "flare-before|flare|--threshold 0"
  "sunny-before|twincle|--threshold 0"
)

for photo in "${photos[@]}"; do
  stem=${photo%.*}
  cp "$data/$photo" "$work/$photo"
  for look in "${looks[@]}"; do
    IFS='|' read -r name filter options <<<"$look"
    # shellcheck disable=SC2086
    "$fx" "$filter" "$work/$photo" "$work/$stem-$name.png" --quiet $options
  done
  gegl "$work/$photo" -o "$work/$stem-bloom.png" -- gegl:bloom >/dev/null 2>&1
done
# The threshold by range sheet, on the rocket.
for filter in flare twincle; do
  for threshold in 0 200 240; do
    for range in 5 10 20; do
      "$fx" "$filter" "$work/rocket.jpg" "$work/sheet-$filter-$threshold-$range.png" --quiet \
        --threshold "$threshold" --range "$range"
    done
  done
done

/usr/bin/python3 - "$work" "$out" "$root/docs/gallery.md" "${photos[@]}" <<'EOF'
import sys
import numpy as np
from PIL import Image

work, out, page, photos = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
width = 240

def thumb(src, name):
    im = Image.open(src).convert("RGB")
    im.thumbnail((width, width * 2))
    im.save(f"{out}/{name}.jpg", quality=80)
    return f"gallery/{name}.jpg"

def stats(before, after):
    a = np.asarray(Image.open(before).convert("RGB")).astype(int)
    b = np.asarray(Image.open(after).convert("RGB")).astype(int)
    white = ((b == 255).all(2) & ~(a == 255).all(2)).mean() * 100
    return f"{white:.1f} % / {(b - a).mean():+.1f}"

credits = {
    "rocket.jpg": "launch of DSCOVR on Falcon 9, SpaceX, public domain",
    "hubble_deep_field.jpg": "Hubble eXtreme Deep Field, NASA, public domain",
    "astronaut.png": "Eileen Collins, NASA Great Images, no known copyright restrictions",
    "coffee.png": "coffee cup, Rachel Michetti for Pikolo Espresso Bar, CC0",
}
lines = [
    "# Gallery",
    "",
    "Made by `scripts/gallery.sh` from the four photographs of Debian's `python3-skimage`",
    "(its `data/` folder; scikit-image's copyright file, BSD-3-Clause for the package, and",
    "for the pictures: " + "; ".join(f"`{p}`: {credits[p]}" for p in photos) + ").",
    "velune-fx with its photo defaults (threshold 240, softness 10, range 10, value 10) unless",
    "a column says otherwise; *before* is earlier versions' look (`--threshold 0`).",
    "",
    "## Pixels that become white and mean lift",
    "",
    "| Photo | Flare | Twincle | `gegl:bloom` | Flare before | Twincle before |",
    "|---|---|---|---|---|---|",
]
for p in photos:
    s = p.rsplit(".", 1)[0]
    src = f"{work}/{p}"
    row = [stats(src, f"{work}/{s}-{n}.png") for n in ("flare", "sunny", "bloom", "flare-before", "sunny-before")]
    lines.append(f"| {p} | " + " | ".join(row) + " |")
lines += ["", "## Each filter and pattern", ""]
names = [("flare", "Flare"), ("sunny", "Twincle sunny"), ("cross", "cross"), ("snow", "snow"),
         ("diagonal", "diagonal"), ("star6", "star, 6 arms at 15°")]
for p in photos:
    s = p.rsplit(".", 1)[0]
    lines += [f"### {p}", "", "| Before | " + " | ".join(t for _, t in names) + " |",
              "|---" * (len(names) + 1) + "|"]
    cells = [f"![{p}]({thumb(f'{work}/{p}', s)})"]
    cells += [f"![{t}]({thumb(f'{work}/{s}-{n}.png', f'{s}-{n}')})" for n, t in names]
    lines += ["| " + " | ".join(cells) + " |", ""]
    lines += ["| Flare before | Flare now | Twincle before | Twincle now | `gegl:bloom` |", "|---|---|---|---|---|"]
    cells = [f"![before]({thumb(f'{work}/{s}-flare-before.png', f'{s}-flare-before')})",
             f"![now](gallery/{s}-flare.jpg)",
             f"![before]({thumb(f'{work}/{s}-sunny-before.png', f'{s}-sunny-before')})",
             f"![now](gallery/{s}-sunny.jpg)",
             f"![bloom]({thumb(f'{work}/{s}-bloom.png', f'{s}-bloom')})"]
    lines += ["| " + " | ".join(cells) + " |", ""]
lines += ["## Threshold by range (rocket.jpg)", ""]
for f in ("flare", "twincle"):
    lines += [f"{f.capitalize()}: rows threshold 0, 200, 240; columns range 5, 10, 20.", "",
              "| threshold | range 5 | range 10 | range 20 |", "|---|---|---|---|"]
    for t in (0, 200, 240):
        cells = [f"![{f} {t} {r}]({thumb(f'{work}/sheet-{f}-{t}-{r}.png', f'sheet-{f}-{t}-{r}')})" for r in (5, 10, 20)]
        lines.append(f"| {t} | " + " | ".join(cells) + " |")
    lines.append("")
open(page, "w").write("\n".join(lines))
EOF
echo "gallery: wrote docs/gallery.md and $(ls "$out" | wc -l) thumbnails"
