"""The benchmark's scenes: lights of known brightness (3 to 300 times white)
and a 95 %-white wall that is no light, on photographs from Debian's
python3-skimage (data/, each free to use: see README.md)."""
import numpy as np
from PIL import Image
from scipy.ndimage import gaussian_filter

from optics import decode

DATA = "/usr/lib/python3/dist-packages/skimage/data"
WIDTH, HEIGHT = 640, 480
WALL = 0.95  # linear reflectance of the wall: level 249 in sRGB
# The photographs are scaled down in linear light so that nothing of theirs
# clips (at most level 231): the only pixels at 255 are the lights added here,
# whose brightness is known.
BACKGROUND_GAIN = 0.8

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
    return BACKGROUND_GAIN * decode(np.asarray(im))


def _disc(layer, cx, cy, radius, value, colour, soft=0.8, centre=1.0):
    """Adds a disc of `value` times colour: anti-aliased (4 x 4 samples a
    pixel), its rim softened by a Gaussian of `soft` px, as a frosted bulb or
    a lamp seen through air has it (so the clipped patch grows with the
    light's brightness), brighter towards the middle by `centre` (1: flat)."""
    m = int(np.ceil(3 * soft)) + 2
    r0, r1 = int(cy - radius - m), int(cy + radius + m + 1)
    c0, c1 = int(cx - radius - m), int(cx + radius + m + 1)
    r0, c0 = max(r0, 0), max(c0, 0)
    r1, c1 = min(r1, layer.shape[0]), min(c1, layer.shape[1])
    off = (np.arange(4) + 0.5) / 4
    y = (np.arange(r0, r1)[:, None] + off[None, :]).reshape(-1)
    x = (np.arange(c0, c1)[:, None] + off[None, :]).reshape(-1)
    d = np.hypot(x[None, :] - cx, y[:, None] - cy)
    inside = (d <= radius) * (1 + (centre - 1) * np.clip(1 - d / max(radius, 1e-9), 0, 1))
    cover = inside.reshape(r1 - r0, 4, c1 - c0, 4).mean(axis=(1, 3))
    if soft > 0:
        cover = gaussian_filter(cover, soft, mode="constant")
    layer[r0:r1, c0:c1] += cover[..., None] * value * np.asarray(colour)


def _spot(layer, cx, cy, value, colour, sigma=0.8):
    """Adds a small light: a Gaussian spot of peak `value` times colour."""
    m = int(np.ceil(4 * sigma)) + 1
    r0, c0 = max(int(cy) - m, 0), max(int(cx) - m, 0)
    r1, c1 = min(int(cy) + m + 1, layer.shape[0]), min(int(cx) + m + 1, layer.shape[1])
    y, x = np.mgrid[r0:r1, c0:c1] + 0.5
    g = np.exp(-0.5 * ((x - cx) ** 2 + (y - cy) ** 2) / sigma ** 2)
    layer[r0:r1, c0:c1] += g[..., None] * value * np.asarray(colour)


def _brightness(rng, n, lo=3.0, hi=300.0):
    """n brightnesses spread evenly in log between lo and hi, shuffled."""
    v = np.exp(np.linspace(np.log(lo), np.log(hi), n))
    rng.shuffle(v)
    return v


def make(family, photo, flip, seed):
    """Returns (background: the photograph with the wall, which the optics
    leave alone as they do the rest of the photograph; the lights: linear,
    what the optics spread; the wall's inner part, 8 px inside its edges; a
    band 12 px wide round the wall; the lights as (x, y, peak))."""
    rng = np.random.default_rng(seed)
    bg = background(photo, flip)
    lights_layer = np.zeros_like(bg)
    # The wall: a 95 %-white rectangle, no light, near the brightest light.
    wx, wy = int(rng.integers(60, 200)), int(rng.integers(260, 330))
    ww, wh = 110, 80
    bg[wy:wy + wh, wx:wx + ww] = WALL
    inner = np.zeros(bg.shape[:2], dtype=bool)
    inner[wy + 8:wy + wh - 8, wx + 8:wx + ww - 8] = True
    around = np.zeros_like(inner)
    around[max(wy - 12, 0):wy + wh + 12, max(wx - 12, 0):wx + ww + 12] = True
    around[wy:wy + wh, wx:wx + ww] = False

    def free_spot(margin):
        while True:
            x, y = rng.uniform(margin, WIDTH - margin), rng.uniform(margin, HEIGHT - margin)
            if not (wx - margin < x < wx + ww + margin and wy - margin < y < wy + wh + margin):
                return x, y

    def colour():
        return COLOURS[int(rng.integers(len(COLOURS)))]

    lights = []
    if family == "points":
        for v in _brightness(rng, 40):
            x, y = free_spot(10)
            _spot(lights_layer, x, y, v, colour())
            lights.append((x, y, v))
    elif family == "discs":
        for v in _brightness(rng, 14):
            x, y = free_spot(20)
            _disc(lights_layer, x, y, rng.uniform(1.5, 5.0), v, colour())
            lights.append((x, y, v))
    elif family == "lamp":
        # A lamp of many pixels (radius 22, about 1500 px): 8 x white at its
        # rim, 16 x in the middle; and a few small lamps.
        x, y = wx + ww + 70, wy - 40
        _disc(lights_layer, x, y, 22.0, 8.0, (1.0, 0.85, 0.65), soft=1.5, centre=2.0)
        lights.append((x, y, 16.0))
        for v in _brightness(rng, 5, 3.0, 100.0):
            x, y = free_spot(20)
            _disc(lights_layer, x, y, rng.uniform(2.0, 4.0), v, colour())
            lights.append((x, y, v))
    elif family == "sun":
        # A sun (radius 9 at 300 x white) beside the wall, and glints.
        x, y = wx + ww + 60, wy - 50
        _disc(lights_layer, x, y, 9.0, 300.0, (1.0, 0.97, 0.90), soft=1.0)
        lights.append((x, y, 300.0))
        for v in _brightness(rng, 10, 3.0, 30.0):
            x, y = free_spot(10)
            _spot(lights_layer, x, y, v, WHITE, sigma=0.6)
            lights.append((x, y, v))
    else:
        raise ValueError(family)
    return bg, lights_layer, inner, around, lights
