"""The benchmark's scenes: lights of known brightness (3 to 300 times white)
and a 95 %-white wall that is no light, on photographs from Debian's
python3-skimage (data/, each free to use: see README.md)."""
import numpy as np
from PIL import Image

from optics import decode

DATA = "/usr/lib/python3/dist-packages/skimage/data"
WIDTH, HEIGHT = 640, 480
WALL = 0.95  # linear reflectance of the wall: level 249 in sRGB

PHOTOS = {
    "rocket.jpg": "launch of DSCOVR, SpaceX, public domain",
    "hubble_deep_field.jpg": "Hubble eXtreme Deep Field, NASA, public domain",
    "coffee.png": "coffee cup, Rachel Michetti, CC0",
    "astronaut.png": "Eileen Collins, NASA, public domain",
    "chelsea.png": "Chelsea the cat, Stefan van der Walt, CC0",
}

WHITE = (1.0, 1.0, 1.0)
COLOURS = [WHITE, WHITE, (1.0, 0.72, 0.40), (1.0, 0.09, 0.04), (0.70, 0.85, 1.0)]

# family, photo, flip, seed
SCENES = [
    ("points", "hubble_deep_field.jpg", False, 1),
    ("points", "rocket.jpg", True, 2),
    ("discs", "rocket.jpg", False, 3),
    ("discs", "hubble_deep_field.jpg", True, 4),
    ("lamp", "rocket.jpg", True, 5),
    ("lamp", "coffee.png", False, 6),
    ("sun", "astronaut.png", False, 7),
    ("sun", "chelsea.png", True, 8),
]
FAMILIES = ["points", "discs", "lamp", "sun"]


def background(photo, flip):
    im = Image.open(f"{DATA}/{photo}").convert("RGB")
    scale = max(WIDTH / im.width, HEIGHT / im.height)
    im = im.resize((round(im.width * scale), round(im.height * scale)), Image.LANCZOS)
    left, top = (im.width - WIDTH) // 2, (im.height - HEIGHT) // 2
    im = im.crop((left, top, left + WIDTH, top + HEIGHT))
    if flip:
        im = im.transpose(Image.FLIP_LEFT_RIGHT)
    return decode(np.asarray(im))


def _disc(layer, cx, cy, radius, value, colour):
    """Adds an anti-aliased disc (4 x 4 samples a pixel) of `value` times
    colour."""
    r0, r1 = int(cy - radius - 2), int(cy + radius + 3)
    c0, c1 = int(cx - radius - 2), int(cx + radius + 3)
    r0, c0 = max(r0, 0), max(c0, 0)
    r1, c1 = min(r1, layer.shape[0]), min(c1, layer.shape[1])
    off = (np.arange(4) + 0.5) / 4
    y = (np.arange(r0, r1)[:, None] + off[None, :]).reshape(-1)
    x = (np.arange(c0, c1)[:, None] + off[None, :]).reshape(-1)
    inside = (np.hypot(x[None, :] - cx, y[:, None] - cy) <= radius).astype(float)
    cover = inside.reshape(r1 - r0, 4, c1 - c0, 4).mean(axis=(1, 3))
    layer[r0:r1, c0:c1] += cover[..., None] * value * np.asarray(colour)


def _brightness(rng, n, lo=3.0, hi=300.0):
    """n brightnesses spread evenly in log between lo and hi, shuffled."""
    v = np.exp(np.linspace(np.log(lo), np.log(hi), n))
    rng.shuffle(v)
    return v


def make(family, photo, flip, seed):
    """Returns (background with the wall cut out, added linear content, wall
    mask for the lift: its inner part, lights list)."""
    rng = np.random.default_rng(seed)
    bg = background(photo, flip)
    add = np.zeros_like(bg)
    # The wall: a 95 %-white rectangle, no light; near a bright light so the
    # truth lifts it a little. Its lift is measured 8 px inside its edges.
    wx, wy = int(rng.integers(60, 200)), int(rng.integers(260, 330))
    ww, wh = 110, 80
    cut = np.ones(bg.shape[:2], dtype=bool)
    cut[wy:wy + wh, wx:wx + ww] = False
    add[wy:wy + wh, wx:wx + ww] = WALL
    inner = np.zeros_like(cut)
    inner[wy + 8:wy + wh - 8, wx + 8:wx + ww - 8] = True
    bg = bg * cut[..., None]

    def free_spot(margin):
        while True:
            x, y = rng.uniform(margin, WIDTH - margin), rng.uniform(margin, HEIGHT - margin)
            if not (wx - margin < x < wx + ww + margin and wy - margin < y < wy + wh + margin):
                return x, y

    lights = []
    if family == "points":
        for v in _brightness(rng, 40):
            x, y = free_spot(10)
            colour = COLOURS[int(rng.integers(len(COLOURS)))]
            add[int(y), int(x)] += v * np.asarray(colour)
            lights.append((int(x) + 0.5, int(y) + 0.5, v))
    elif family == "discs":
        for v in _brightness(rng, 14):
            x, y = free_spot(20)
            radius = rng.uniform(1.5, 5.0)
            _disc(add, x, y, radius, v, COLOURS[int(rng.integers(len(COLOURS)))])
            lights.append((x, y, v))
    elif family == "lamp":
        # A lamp of many pixels (radius 22, about 1500 px) at 12 x white, and
        # a few small lamps.
        x, y = wx + ww + 70, wy - 40
        _disc(add, x, y, 22.0, 12.0, (1.0, 0.85, 0.65))
        lights.append((x, y, 12.0))
        for v in _brightness(rng, 5, 3.0, 100.0):
            x, y = free_spot(20)
            _disc(add, x, y, rng.uniform(2.0, 4.0), v, COLOURS[int(rng.integers(len(COLOURS)))])
            lights.append((x, y, v))
    elif family == "sun":
        # A sun (radius 9 at 300 x white) beside the wall, and glints.
        x, y = wx + ww + 60, wy - 50
        _disc(add, x, y, 9.0, 300.0, (1.0, 0.97, 0.90))
        lights.append((x, y, 300.0))
        for v in _brightness(rng, 10, 3.0, 30.0):
            x, y = free_spot(10)
            _disc(add, x, y, rng.uniform(0.6, 1.5), v, WHITE)
            lights.append((x, y, v))
    else:
        raise ValueError(family)
    return bg, add, inner, lights
