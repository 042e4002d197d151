"""velune.flare and velune.twincle against velune-fx on the same pictures and
settings, through every layout an array may have, read_settings against
velune-fx --settings, and bad input."""

import numpy as np
import pytest

import velune
from conftest import picture

def fx_args(params):
    """velune-fx's options for the same keyword arguments."""
    args = []
    for name, value in params.items():
        if name == "source" and isinstance(value, int):
            args += ["--replace", value]
        elif isinstance(value, bool):
            args += [f"--{'' if value else 'no-'}{name.replace('_', '-')}"]
        elif isinstance(value, tuple):
            args += [f"--{name.replace('_', '-')}", "%02X%02X%02X" % value]
        else:
            args += [f"--{name.replace('_', '-')}", value]
    return args


# (filter, keyword arguments): today's settings (threshold 0), raw settings,
# the photo defaults and every new control.
SETTINGS = [
    ("flare", {}),
    ("flare", {"threshold": 0}),
    ("flare", {"threshold": 0, "range": 6, "value": 25, "source": "draw", "draw_color": "c8f078"}),
    ("flare", {"threshold": 0, "range": 1, "value": -4, "source": 7}),
    ("flare", {"range": 0}),
    ("flare", {"threshold": 150, "softness": 60, "light_color": "tinted", "tint": (255, 120, 0)}),
    ("flare", {"threshold": 100, "softness": 0, "light_color": "tint", "tint": "3080ff", "effect_only": True}),
    ("twincle", {}),
] + [
    ("twincle", {"threshold": 0, "range": r, "value": v, "pattern": p})
    for r, v, p in [(10, 10, "cross"), (12, 30, "sunny"), (9, 15, "snow"), (14, 5, "diagonal"), (4, 10, 7),
                    (-1, 10, "sunny"), (0, 10, "snow")]
] + [
    ("twincle", {"threshold": 0, "range": 8, "source": "draw", "draw_color": (200, 240, 120), "pattern": "snow"}),
    ("twincle", {"threshold": 130, "softness": 40, "arms": 6, "angle": 15.0, "range": 12}),
    ("twincle", {"threshold": 130, "arms": 2, "angle": -37.5, "light_color": "tint", "tint": (0, 255, 0)}),
    ("twincle", {"threshold": 120, "arms": 16, "range": 9, "effect_only": True}),
    ("twincle", {"threshold": 120, "one_per_highlight": False, "pattern": "snow"}),
    ("flare", {"threshold": 100, "softness": 30, "one_per_highlight": True}),
]


def with_draw_colour(image, seed):
    """Some pixels of the drawing colour used above, for source='draw'."""
    rng = np.random.default_rng(seed)
    image = image.copy()
    spots = rng.random(image.shape[:2]) < 0.03
    image[spots, :3] = (200, 240, 120)
    return image


def strided(image):
    """image as a view whose pixels are not adjacent and whose channels are
    reversed in memory."""
    h, w, c = image.shape
    store = np.zeros((2 * h, 3 * w, 2 * c), np.uint8)
    view = store[::2, ::3, c - 1::-1][..., ::-1]
    view[...] = image
    return view


def flipped(image):
    """image as a view with negative row and column strides."""
    return np.ascontiguousarray(image[::-1, ::-1])[::-1, ::-1]


def cropped(image):
    """image as a view into a wider and taller array: rows further apart than
    their pixels."""
    h, w, c = image.shape
    store = np.full((h + 5, w + 9, c), 77, np.uint8)
    store[3:3 + h, 4:4 + w] = image
    return store[3:3 + h, 4:4 + w]


def bgra(image):
    return np.ascontiguousarray(image[..., [2, 1, 0, 3][:image.shape[2]]])


LAYOUTS = ["contiguous", "strided", "flipped", "cropped", "in place", "out strided", "bgra", "rgb", "rgb strided",
           "bgr"]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("case", range(len(SETTINGS)))
def test_equals_velune_fx(fx, case, layout):
    filter, params = SETTINGS[case]
    args = fx_args(params)
    rgb = layout.startswith("rgb") or layout == "bgr"
    image = with_draw_colour(picture(case, channels=3 if rgb else 4), case)
    expected = fx(filter, image, *args)
    expected = expected[..., :3] if rgb else expected
    render = getattr(velune, filter)
    if layout in ("contiguous", "rgb"):
        result = render(image, **params)
    elif layout in ("strided", "rgb strided"):
        result = render(strided(image), **params)
    elif layout == "flipped":
        result = render(flipped(image), **params)
    elif layout == "cropped":
        result = render(cropped(image), **params)
    elif layout == "in place":
        result = image.copy()
        assert render(result, out=result, **params) is result
    elif layout == "out strided":
        out = strided(np.zeros_like(image))
        assert render(image, out=out, **params) is out
        result = out
    else:  # bgra, bgr
        result = bgra(render(bgra(image), channel_order="bgra", **params))
    assert result.shape == image.shape
    np.testing.assert_array_equal(result, expected)


@pytest.mark.parametrize("seed", range(6))
def test_random_settings_and_rectangles(fx, seed):
    rng = np.random.default_rng(100 + seed)
    filter = ["flare", "twincle"][seed % 2]
    h, w = int(rng.integers(1, 60)), int(rng.integers(1, 60))
    image = picture(seed, h, w)
    left, right = sorted(rng.integers(0, w + 1, 2).tolist())
    top, bottom = sorted(rng.integers(0, h + 1, 2).tolist())
    params = {"range": int(rng.integers(-2, 25)), "value": int(rng.integers(-5, 90)),
              "threshold": int(rng.choice([0, int(rng.integers(0, 256))])), "softness": int(rng.integers(0, 80))}
    if filter == "twincle":
        params["pattern"] = int(rng.integers(0, 4))
        params["arms"] = int(rng.choice([0, int(rng.integers(2, 17))]))
        params["angle"] = float(rng.uniform(-360, 360))
    args = fx_args(params) + [f"--rect={left},{top},{right},{bottom}"]
    expected = fx(filter, image, *args)
    rect = (left, top, right, bottom)
    np.testing.assert_array_equal(getattr(velune, filter)(image, rect=rect, **params), expected)
    # The packed copy of a strided view renders the rectangle alone.
    np.testing.assert_array_equal(getattr(velune, filter)(strided(image), rect=rect, threads=3, **params), expected)


# Filters.ini files as the settings tests write them: defaults, raw values,
# CRLF, comments, other sections, keys in any case, missing keys.
SETTINGS_FILES = [
    "",
    "[vl_light]\nRange=10\nValue=10\nReplace=1\n[vl_twincle]\nRange=-7\nValue=0\nReplace=2\nHoko=-1\n",
    "; Filters.ini\r\n[Other]\r\nRange = 99\r\n\r\n[vl_light]\r\nRange=3\r\n; glow\r\nValue=4\r\n\r\n"
    "[vl_twincle]\r\nValue=8",
    "[vl_twincle]\r\nhoko=2\r\nRange=10\r\nValue=10\r\nReplace=1\r\n",
    "[vl_light]\nReplace=0\n[vl_twincle]\nReplace=0\nRange=9\nHoko=3\n",
    "[VL_LIGHT]\nRange= 6x\nValue=\"25\"\n[vl_twincle]\nRange=7\nValue=-3\nReplace=2\nHoko=7\n",
    # UTF-16 with its byte order mark, as a text editor saves "Unicode".
    "\ufeff[vl_light]\r\nRange=33\r\n[vl_twincle]\r\nRange=5\r\nHoko=0\r\n".encode("utf-16-le"),
    "\ufeff[vl_light]\r\nValue=40\r\n[vl_twincle]\r\nValue=3\r\nHoko=3\r\n".encode("utf-16-be"),
]


@pytest.mark.parametrize("text", SETTINGS_FILES)
def test_read_settings_gives_velune_fx_picture(fx, tmp_path, text):
    ini = tmp_path / "Filters.ini"
    ini.write_bytes(text if isinstance(text, bytes) else text.encode())
    settings = velune.read_settings(ini)
    assert settings["flare"] == velune.read_settings(ini, "flare")
    image = picture(7)
    for filter in velune.FILTERS:
        expected = fx(filter, image, "--settings", ini)
        np.testing.assert_array_equal(getattr(velune, filter)(image, **settings[filter]), expected)


def test_read_settings_names_and_defaults(tmp_path):
    ini = tmp_path / "Filters.ini"
    ini.write_text("[vl_twincle]\nHoko=2\nReplace=0\n")
    neutral = {"threshold": 0, "softness": 0, "light_color": "source", "tint": (255, 255, 255), "effect_only": False,
               "one_per_highlight": False}
    every = velune.read_settings(ini)
    assert tuple(every) == velune.FILTERS
    assert {name: every[name] for name in ("flare", "twincle")} == {
        "flare": {"range": 10, "value": 10, "source": "whole", **neutral},
        "twincle": {"range": 10, "value": 10, "source": "draw", "pattern": "snow", **neutral, "arms": 0, "angle": 0.0},
    }
    with pytest.raises(FileNotFoundError):
        velune.read_settings(tmp_path / "missing.ini")
    with pytest.raises(ValueError, match="'flare', 'twincle'"):
        velune.read_settings(ini, "glow")


IMAGE = picture(1, 8, 9)
HUGE = np.lib.stride_tricks.as_strided(np.zeros(4, np.uint8), (1 << 20, 1 << 20, 4), (0, 0, 1), writeable=True)
BAD = [
    (lambda: velune.flare(IMAGE.astype(np.uint16)), TypeError, "uint8"),
    (lambda: velune.flare(IMAGE.astype(np.float32)), TypeError, "uint8"),
    (lambda: velune.flare(IMAGE[..., 0]), ValueError, r"\(height, width, 3\)"),
    (lambda: velune.flare(np.zeros((4, 4, 5), np.uint8)), ValueError, r"\(height, width, 4\)"),
    (lambda: velune.flare(np.zeros((2, 4, 4, 4), np.uint8)), ValueError, "shape"),
    (lambda: velune.flare(IMAGE, out=np.zeros((8, 9, 3), np.uint8)), ValueError, "shape"),
    (lambda: velune.flare(IMAGE, out=np.zeros((8, 9, 4), np.int8)), TypeError, "uint8"),
    (lambda: velune.flare(IMAGE, out=np.broadcast_to(IMAGE, IMAGE.shape)), ValueError, "not writable"),
    (lambda: velune.flare(IMAGE, range=2**31), ValueError, "from -2147483648 to 2147483647"),
    (lambda: velune.flare(IMAGE, value=-2**40), ValueError, "from -2147483648 to 2147483647"),
    (lambda: velune.flare(IMAGE, range=2.5), TypeError, "int"),
    (lambda: velune.flare(IMAGE, range=True), TypeError, "int"),
    (lambda: velune.flare(IMAGE, threads=-1), ValueError, "from 0"),
    (lambda: velune.flare(IMAGE, threads=10**9), ValueError, "to 1024"),
    (lambda: velune.flare(IMAGE, source="sky"), ValueError, "'whole', 'draw'"),
    (lambda: velune.twincle(IMAGE, pattern="star"), ValueError, "'cross', 'sunny', 'snow', 'diagonal'"),
    (lambda: velune.flare(IMAGE, threshold=256), ValueError, "from 0 to 255"),
    (lambda: velune.flare(IMAGE, softness=-1), ValueError, "from 0 to 255"),
    (lambda: velune.twincle(IMAGE, arms=17), ValueError, "from 0 to 16"),
    (lambda: velune.twincle(IMAGE, angle=float("nan")), ValueError, "from -360"),
    (lambda: velune.twincle(IMAGE, angle="90"), TypeError, "number"),
    (lambda: velune.flare(IMAGE, effect_only=1), TypeError, "True or False"),
    (lambda: velune.flare(IMAGE, light_color=1), ValueError, "'source', 'tinted', 'tint'"),
    (lambda: velune.flare(IMAGE, tint="red"), ValueError, "RRGGBB"),
    (lambda: velune.flare(IMAGE, pattern="cross"), TypeError, "unexpected keyword argument 'pattern'"),
    (lambda: velune.flare(IMAGE, draw_color=(0, 256, 0)), ValueError, "0 to 255"),
    (lambda: velune.flare(IMAGE, draw_color=(-1, 0, 0)), ValueError, "0 to 255"),
    (lambda: velune.flare(IMAGE, draw_color="12345"), ValueError, "RRGGBB"),
    (lambda: velune.flare(IMAGE, rect=(0, 0, 10, 8)), ValueError, "not inside the 9x8 picture"),
    (lambda: velune.flare(IMAGE, rect=(-1, 0, 5, 5)), ValueError, "not inside"),
    (lambda: velune.flare(IMAGE, rect=(5, 0, 4, 5)), ValueError, "not inside"),
    (lambda: velune.flare(IMAGE, rect=(0, 0, 5)), TypeError, "four ints"),
    (lambda: velune.flare(IMAGE, channel_order="argb"), ValueError, "'rgba' or 'bgra'"),
    # A 4 TiB picture in a few bytes: zero strides, so the packed copy cannot be had.
    (lambda: velune.flare(HUGE, out=HUGE), MemoryError, ""),
]


@pytest.mark.parametrize("call, error, message", BAD)
def test_bad_input_raises(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_bad_input_to_the_module_itself_raises():
    # The extension checks what it is handed, also past the Python layer.
    record = velune._velune.make_params("flare", {})
    with pytest.raises(TypeError, match="uint8"):
        velune._velune.render(IMAGE.view(np.int8), IMAGE.copy(), (0, 0, 9, 8), record, 0, "rgba")
    with pytest.raises(ValueError, match="not writable"):
        velune._velune.render(IMAGE, np.broadcast_to(IMAGE, IMAGE.shape), (0, 0, 9, 8), record, 0, "rgba")
    with pytest.raises(ValueError, match="inside"):
        velune._velune.render(IMAGE, IMAGE.copy(), (0, 0, 10, 8), record, 0, "rgba")


def test_empty_pictures_and_rectangles():
    for shape in [(0, 5, 4), (5, 0, 3)]:
        assert velune.twincle(np.zeros(shape, np.uint8)).shape == shape
    np.testing.assert_array_equal(velune.flare(IMAGE, rect=(3, 3, 3, 8)), IMAGE)


def test_out_holds_the_input_outside_the_rectangle():
    # out= gives the bytes of a new array: the rectangle rendered, the input's
    # pixels around it, whatever out held and however it lies in memory.
    image = picture(4, 23, 29)
    for rect in [(5, 3, 20, 17), (0, 0, 29, 1), (28, 0, 29, 23), (7, 7, 7, 20), (0, 0, 29, 23)]:
        expected = velune.twincle(image, rect=rect, threshold=0, range=6)
        store = np.full((24, 29, 4), 99, np.uint8)
        store[:23] = image
        overlapping = store[1:], store[:23]  # out one row above the image, in the same memory
        for source, out in [(image, np.full_like(image, 99)), (image, strided(np.full_like(image, 99))),
                            (image, np.zeros_like(image)[::-1, ::-1]), overlapping]:
            source[...] = image
            assert velune.twincle(source, rect=rect, out=out, threshold=0, range=6) is out
            np.testing.assert_array_equal(out, expected, err_msg=f"{rect}")
    rgb = image[..., :3]
    out = np.full_like(rgb, 99)
    np.testing.assert_array_equal(velune.flare(rgb, rect=(2, 2, 9, 9), out=out), velune.flare(rgb, rect=(2, 2, 9, 9)))


def test_help_and_signature_come_from_the_table():
    import inspect
    for filter in velune.FILTERS:
        function = getattr(velune, filter)
        names = list(inspect.signature(function).parameters)
        table = [p["name"] for p in velune.parameters(filter)]
        assert names == ["image", *table, "rect", "threads", "out", "channel_order"]
        for p in velune.parameters(filter):
            assert p["description"] in function.__doc__
        # The ranges a user can work with: a settings value that takes any
        # integer is shown with its slider's range.
        assert "2147483647" not in function.__doc__
    assert "from 0 to 100 as a slider offers it, any int taken" in velune.flare.__doc__
    assert "in levels; from 0 to 255." in velune.flare.__doc__


def test_version_is_the_release():
    import os
    import re
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as cmake:
        release = re.search(r"^project\(velune VERSION (\S+)", cmake.read(), re.M).group(1)
    assert velune.__version__ == release


def test_renders_release_the_interpreter_lock():
    # A held render waits inside the render call until let through: this
    # thread can only see it waiting and let it through if the render let go
    # of the interpreter's lock (else the render goes on after a minute, and
    # is no longer waiting when this thread next runs).
    import threading
    results = []
    render = threading.Thread(target=lambda: results.append(velune.flare(IMAGE, threads=1)))
    velune._velune._hold_renders(True)
    try:
        render.start()
        while velune._velune._renders_waiting() == 0 and render.is_alive():
            render.join(0.001)
        assert velune._velune._renders_waiting() == 1 and render.is_alive()
    finally:
        velune._velune._hold_renders(False)
        render.join()
    np.testing.assert_array_equal(results[0], velune.flare(IMAGE))
