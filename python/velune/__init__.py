"""Velune's light filters over NumPy arrays.

flare(image, **params) adds a soft glow around every light source of a
picture; twincle(image, **params) draws fading star streaks out of every
light source. image is an H x W x 4 (RGBA) or H x W x 3 (RGB, opaque) uint8
array, contiguous or any strided view. read_settings(path) reads a
Filters.ini file as the Windows plug-in does. velune.dask runs both filters
on dask arrays of any size, exact for any chunking.

The keyword arguments, their defaults, ranges and this package's docstrings
and type stubs come from the filters' parameter tables in the core
(parameters(filter)).
"""

import inspect
import numbers

import numpy as np

from . import _velune

# The release, from the top-level CMakeLists.txt's project() (as velune-fx --version).
__version__ = _velune.__version__

# Every filter of the core's list (kFilters), in its order: a function each.
FILTERS = tuple(_velune.filters)

__all__ = [*FILTERS, "read_settings", "parameters", "reach", "FILTERS"]

# The arguments every filter takes beside its parameters.
_COMMON = (
    ("rect", None, "(left, top, right, bottom), right and bottom exclusive: the part of the picture to "
                   "render; outside it the result holds the input's pixels (default: the whole picture)"),
    ("threads", 0, "threads for the render; 0 uses every core"),
    ("out", None, "an array of the image's shape and dtype to render into, also image itself; "
                  "returned instead of a new array"),
    ("channel_order", "rgba", "'rgba' or 'bgra' (for RGB arrays: 'rgba' is RGB, 'bgra' BGR, as OpenCV holds them)"),
)


def _check_filter(filter):
    if filter not in FILTERS:
        raise ValueError(f"filter must be one of {', '.join(map(repr, FILTERS))}, not {filter!r}")


def parameters(filter):
    """The filter's parameters ('flare' or 'twincle'), from the core's table: a
    list of dicts with the keys name, label, kind ('int', 'float', 'bool',
    'choice' or 'color'), default, minimum and maximum (numbers: the values
    taken), slider_minimum and slider_maximum (numbers: what a slider offers), choices
    (choice: names and their setting values), unit, description and
    settings_key (the Filters.ini key it is stored under, or None)."""
    _check_filter(filter)
    return _velune.parameters(filter)


_TABLES = {name: parameters(name) for name in FILTERS}


def _is_int(value):
    return isinstance(value, numbers.Integral) and not isinstance(value, bool)


def _convert(param, value):
    """The table's number for a parameter's Python value (a colour as
    0xRRGGBB); TypeError or ValueError naming what is allowed."""
    name, kind = param["name"], param["kind"]
    if kind in ("int", "float"):
        if kind == "int" and not _is_int(value):
            raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        if kind == "float" and not (isinstance(value, numbers.Real) and not isinstance(value, bool)):
            raise TypeError(f"{name} must be a number, not {type(value).__name__}")
        low, high = param["minimum"], param["maximum"]
        if not low <= value <= high:  # also refuses NaN
            raise ValueError(f"{name} must be from {low} to {high}, not {value}")
        return int(value) if kind == "int" else float(value)
    if kind == "bool":
        if not isinstance(value, (bool, np.bool_)):
            raise TypeError(f"{name} must be True or False, not {value!r}")
        return int(bool(value))
    if kind == "choice":
        choices = param["choices"]
        if isinstance(value, str):
            if value in choices:
                return choices[value]
        elif param["settings_key"] and _is_int(value) and -2**31 <= value < 2**31:
            return int(value)  # the raw setting, as a Filters.ini file holds it
        allowed = ", ".join(map(repr, choices))
        raw = " or a 32-bit int (the raw setting)" if param["settings_key"] else ""
        raise ValueError(f"{name} must be one of {allowed}{raw}, not {value!r}")
    # A colour: 'RRGGBB' (or '#RRGGBB') or three ints from 0 to 255.
    rgb = None
    if isinstance(value, str):
        digits = value[1:] if value.startswith("#") else value
        if len(digits) == 6 and all(c in "0123456789abcdefABCDEF" for c in digits):
            rgb = [int(digits[i:i + 2], 16) for i in (0, 2, 4)]
    else:
        try:
            parts = tuple(value)
        except TypeError:
            parts = ()
        if len(parts) == 3 and all(_is_int(p) and 0 <= p <= 255 for p in parts):
            rgb = [int(p) for p in parts]
    if rgb is None:
        raise ValueError(f"{name} must be 'RRGGBB' or (red, green, blue) of ints from 0 to 255, not {value!r}")
    return rgb[0] << 16 | rgb[1] << 8 | rgb[2]


def _params(filter, params):
    """The core's controls of a filter's keyword arguments (the table's
    defaults for those not given)."""
    known = {p["name"]: p for p in _TABLES[filter]}
    unknown = sorted(set(params) - set(known))
    if unknown:
        raise TypeError(f"{filter}() got an unexpected keyword argument {unknown[0]!r}; "
                        f"its parameters are {', '.join(known)}")
    values = {name: _convert(known[name], value) for name, value in params.items()}
    return _velune.make_params(filter, values)


def reach(filter, **params):
    """How far, in pixels, the light of a source reaches with these parameters,
    plus the one pixel of the border rules; 0 when the filter adds no light.
    A region of the picture grown by the reach and cut to the picture renders
    exactly the region's pixels of the whole picture."""
    _check_filter(filter)
    return _velune.reach(_params(filter, params))


def _check_image(image, what="image"):
    if not isinstance(image, np.ndarray):
        image = np.asarray(image)
    if image.dtype != np.uint8:
        raise TypeError(f"{what} must be an array of uint8, not {image.dtype}")
    if image.ndim != 3 or image.shape[2] not in (3, 4):
        raise ValueError(f"{what} must have the shape (height, width, 3) or (height, width, 4), "
                         f"not {image.shape}")
    return image


def _check_rect(rect, width, height):
    """The rectangle as four ints inside a width x height picture."""
    if rect is None:
        return (0, 0, width, height)
    try:
        parts = tuple(rect)
    except TypeError:
        parts = ()
    if len(parts) != 4 or not all(_is_int(p) for p in parts):
        raise TypeError(f"rect must be four ints (left, top, right, bottom), not {rect!r}")
    left, top, right, bottom = (int(p) for p in parts)
    if not (0 <= left <= right <= width and 0 <= top <= bottom <= height):
        raise ValueError(f"rect {parts} is not inside the {width}x{height} picture "
                         "(0 <= left <= right <= width, 0 <= top <= bottom <= height)")
    return (left, top, right, bottom)


def _check_common(threads, channel_order):
    if not _is_int(threads):
        raise TypeError(f"threads must be an int, not {type(threads).__name__}")
    if not 0 <= threads <= 1024:
        raise ValueError(f"threads must be from 0 (every core) to 1024, not {threads}")
    if channel_order not in ("rgba", "bgra"):
        raise ValueError(f"channel_order must be 'rgba' or 'bgra', not {channel_order!r}")


def _outside_rect(image, out, rect):
    """Copies the image's pixels outside rect into out (the render writes
    only inside it), so that out holds what a new array would; returns the
    image to render from."""
    left, top, right, bottom = rect
    height, width = image.shape[:2]
    address = image.__array_interface__["data"][0]
    in_place = address == out.__array_interface__["data"][0] and image.strides == out.strides
    if in_place or (left, top, right, bottom) == (0, 0, width, height):
        return image  # nothing outside, or in place: out already holds the input there
    if np.may_share_memory(image, out):
        image = image.copy()  # writing out must not change the pixels still to be read
    out[:top] = image[:top]
    out[bottom:] = image[bottom:]
    out[top:bottom, :left] = image[top:bottom, :left]
    out[top:bottom, right:] = image[top:bottom, right:]
    return image


def _render(filter, image, rect, threads, out, channel_order, params):
    image = _check_image(image)
    core = _params(filter, params)
    height, width = image.shape[:2]
    rect = _check_rect(rect, width, height)
    _check_common(threads, channel_order)
    if out is None:
        whole = rect == (0, 0, width, height)
        out = np.empty(image.shape, np.uint8) if whole else image.copy(order="C")
    else:
        if not isinstance(out, np.ndarray):
            raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
        if out.dtype != np.uint8:
            raise TypeError(f"out must be an array of uint8, not {out.dtype}")
        if out.shape != image.shape:
            raise ValueError(f"out must have the image's shape {image.shape}, not {out.shape}")
        if not out.flags.writeable:
            raise ValueError("out is not writable")
        image = _outside_rect(image, out, rect)
    _velune.render(image, out, rect, core, threads, channel_order)
    return out


_TYPES = {"int": "int", "float": "float", "bool": "bool", "choice": "str", "color": "str or (int, int, int)"}


def _describe(param):
    text = param["description"]
    if param["kind"] in ("int", "float"):
        unit = f", in {param['unit']}" if param["unit"] else ""
        if param["kind"] == "int" and param["minimum"] <= -2**31 and param["maximum"] >= 2**31 - 1:
            # A settings value that admits any integer: the range a slider offers.
            text += (f"{unit}; from {param['slider_minimum']} to {param['slider_maximum']} as a slider offers it, "
                     "any int taken")
        else:
            text += f"{unit}; from {param['minimum']} to {param['maximum']}"
    elif param["kind"] == "choice":
        text += f"; one of {', '.join(map(repr, param['choices']))}"
        if param["settings_key"]:
            text += ", or the raw setting as an int"
    elif param["kind"] == "color":
        text += "; 'RRGGBB' or (red, green, blue)"
    return _TYPES[param["kind"]], text


def _make(filter):
    table = _TABLES[filter]

    def render(image, *, rect=None, threads=0, out=None, channel_order="rgba", **params):
        return _render(filter, image, rect, threads, out, channel_order, params)

    keyword = inspect.Parameter.KEYWORD_ONLY
    signature = [inspect.Parameter("image", inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    signature += [inspect.Parameter(p["name"], keyword, default=p["default"]) for p in table]
    signature += [inspect.Parameter(name, keyword, default=default) for name, default, _ in _COMMON]
    summary = _velune.summary(filter)
    lines = [f"{filter.capitalize()}: {summary[:1].lower()}{summary[1:]}.", "", "Parameters", "----------",
             "image : numpy.ndarray",
             "    H x W x 4 (RGBA) or H x W x 3 (RGB, opaque) uint8, contiguous or any strided view."]
    for p in table:
        kind, text = _describe(p)
        lines += [f"{p['name']} : {kind}, default {p['default']!r}", f"    {text}."]
    for name, default, text in _COMMON:
        lines += [f"{name} : default {default!r}", f"    {text}."]
    lines += ["", "Returns", "-------", "numpy.ndarray",
              "    A new array of the image's shape (or out), rendered.", "",
              "Raises TypeError for a wrong type or dtype, ValueError for a wrong shape or value (the",
              "message names what is allowed), MemoryError when the memory of a render cannot be had.",
              "The interpreter's lock is released while rendering."]
    render.__name__ = render.__qualname__ = filter
    render.__doc__ = "\n".join(lines)
    render.__signature__ = inspect.Signature(signature)
    return render


for _filter in FILTERS:
    globals()[_filter] = _make(_filter)
del _filter


def _python_value(param, value):
    """A control's value as the keyword argument takes it: a choice by its
    name where it has one."""
    if param["kind"] == "choice":
        for name, setting in param["choices"].items():
            if setting == value:
                return name
    return value


def read_settings(path, filter=None):
    """The settings of a Filters.ini file, read as the Windows plug-in reads
    them (missing keys and sections give the defaults, values are read as the
    plug-in reads numbers): for filter 'flare' or 'twincle' a dict of that
    filter's keyword arguments, for None a dict of both, by filter name. The
    controls the file does not hold are at the values that give the plug-in's
    picture (threshold 0, no star, no effect-only).

        settings = velune.read_settings("Filters.ini")
        out = velune.twincle(image, **settings["twincle"])

    The drawing colour is the painting program's, not the file's: pass
    draw_color yourself for source='draw'."""
    if filter is not None:
        _check_filter(filter)
    limit = _velune.settings_size_limit
    with open(path, "rb") as file:
        data = file.read(limit + 1)
    if len(data) > limit:
        raise ValueError(f"{path}: a settings file of more than {limit} bytes is not read")
    result = {}
    for name in FILTERS if filter is None else (filter,):
        values = _velune.load_settings(name, data)
        result[name] = {p["name"]: _python_value(p, values[p["name"]]) for p in _TABLES[name] if p["name"] in values}
    return result if filter is None else result[filter]
