"""What the tests of the velune package share: velune-fx of the same build as
the reference, and small random pictures with a few lights in them."""

import os
import subprocess

import numpy as np
import pytest
from PIL import Image

BUILD = os.environ.get("VELUNE_NATIVE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "native"))
FX = os.path.join(BUILD, "tools", "fx", "velune-fx")


def picture(seed, height=37, width=53, channels=4):
    """A dark picture with scattered lights of random colours, and (RGBA)
    transparent and half-transparent pixels."""
    rng = np.random.default_rng(seed)
    image = rng.integers(0, 3, (height, width, channels), dtype=np.uint8)
    lights = rng.random((height, width)) < 0.04
    image[lights, :3] = rng.integers(120, 256, (int(lights.sum()), 3), dtype=np.uint8)
    if channels == 4:
        image[..., 3] = rng.choice(np.array([0, 128, 255], np.uint8), (height, width), p=[0.1, 0.1, 0.8])
    return image


@pytest.fixture
def fx(tmp_path):
    """fx(filter, image, *args): velune-fx's RGBA result for the picture."""
    def run(filter, image, *args):
        source, result = tmp_path / "in.png", tmp_path / "out.png"
        Image.fromarray(image).save(source)
        subprocess.run([FX, filter, str(source), str(result), "--quiet", *map(str, args)], check=True)
        with Image.open(result) as out:
            return np.asarray(out.convert("RGBA"))
    return run
