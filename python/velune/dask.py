"""Velune's filters on dask arrays: pictures of any size, in chunks, on one
machine or a cluster, with exactly the bytes of the whole picture.

flare(array, **params) and twincle(array, **params) take a dask array of
shape (H, W, 3 or 4) and uint8, and return a lazy dask array of the same
shape and chunks. The parameters are those of velune.flare and
velune.twincle. array may also be a picture that can be sliced (a
numpy.memmap, a zarr or h5py array) with chunks= for the output: each chunk
then reads the area it needs straight from it, so that a worker holds only
the chunks it is rendering, whatever the picture's size.

Each output chunk is rendered from the area it depends on: the chunk grown by
the filter's reach (velune.reach) on every side and cut to the picture (no
padding beyond its edges), rendered as a picture of its own and cut back to
the chunk. The light of every source that reaches the chunk lies inside that
area, and where the area stops short of the picture its edges lie at least a
pixel outside the chunk, so the border rules fall outside the chunk; the
chunk's bytes are the whole picture's. This is an overlap of the reach as
map_overlap makes it, with boundary 'none', built here block by block so that
the overlap may be larger than the chunks (1-pixel-wide chunks, or a reach
beyond the picture): each chunk fetches only the parts of the input blocks
inside its area, and a chunk costs the render of (h + 2 r) x (w + 2 r) pixels
for an h x w chunk and a reach r.
"""

import functools
import inspect
import mmap
import operator
import os
import warnings

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

import velune

__all__ = list(velune.FILTERS)


def _bounds(chunks):
    return np.concatenate(([0], np.cumsum(chunks))).astype(np.int64).tolist()


def _blocks_over(bounds, start, stop):
    """The blocks of an axis whose span meets [start, stop), with the part of
    each that lies inside."""
    parts = []
    for index in range(len(bounds) - 1):
        low, high = max(bounds[index], start), min(bounds[index + 1], stop)
        if low < high:
            parts.append((index, slice(low - bounds[index], high - bounds[index])))
    return parts


def _coarse(array, reach):
    """array with chunks of at least the reach along each axis where some are
    smaller (and at most the picture), so that the area of any chunk meets a
    few blocks of it; array itself where every chunk is as large."""
    coarse = {}
    for axis in (0, 1):
        if min(array.chunks[axis]) < reach:
            coarse[axis] = int(min(array.shape[axis], max(reach, max(array.chunks[axis]))))
    return array.rechunk(coarse) if coarse else array


def _moved(box, area):
    """box in the coordinates of area's top left corner."""
    return (box[0] - area[0], box[1] - area[1], box[2] - area[0], box[3] - area[1])


def _render_piece(parts, filter, rect, region, channels, threads, channel_order, params):
    """Joins the fetched parts into one area, renders rect of it and returns
    the region (both in the area's coordinates)."""
    left, top, right, bottom = region
    if left == right or top == bottom:
        return np.empty((bottom - top, right - left, channels), np.uint8)  # an empty chunk
    if len(parts) == 1 and len(parts[0]) == 1:
        # Contiguous, so that the render reads it where it lies (a strided
        # view costs the render a copy of its own, slower than this one).
        area = np.ascontiguousarray(parts[0][0])
    else:
        # The parts copied once, each into its place.
        heights = [row[0].shape[0] for row in parts]
        widths = [part.shape[1] for part in parts[0]]
        area = np.empty((sum(heights), sum(widths), channels), np.uint8)
        y = 0
        for height, row in zip(heights, parts):
            x = 0
            for width, part in zip(widths, row):
                area[y:y + height, x:x + width] = part
                x += width
            y += height
    result = getattr(velune, filter)(area, rect=rect, threads=threads, channel_order=channel_order, **params)
    return result[top:bottom, left:right]


class _FileReader:
    """The bytes of a memory-mapped picture as a worker reads them: from the
    file, by its name, at the file position of the first pixel and with the
    array's strides, so that a task carries the name and not the pixels and
    reads exactly what the array shows (any slice, step or offset)."""

    def __init__(self, filename, position, shape, strides):
        self.filename, self.position = filename, position
        self.shape, self.strides = shape, strides

    def __getitem__(self, index):
        rows, columns = index  # two slices of step 1, as _read_piece takes them
        top, bottom, _ = rows.indices(self.shape[0])
        left, right, _ = columns.indices(self.shape[1])
        shape = (max(bottom - top, 0), max(right - left, 0), self.shape[2])
        if 0 in shape:
            return np.empty(shape, np.uint8)
        first = self.position + top * self.strides[0] + left * self.strides[1]
        low = first + sum((n - 1) * s for n, s in zip(shape, self.strides) if s < 0)
        high = first + sum((n - 1) * s for n, s in zip(shape, self.strides) if s > 0) + 1
        mapped = np.memmap(self.filename, np.uint8, "r", low, (high - low,))
        try:
            return np.array(np.ndarray(shape, np.uint8, mapped, first - low, self.strides))
        finally:
            del mapped


def _file_of(picture):
    """(file name, file position of the first pixel, the file's identity) of
    a memory-mapped picture whose file holds exactly the bytes it shows, or
    None: no file, a copy-on-write map (its pixels may differ from the
    file's), or a view whose memory cannot be traced to the map."""
    if not isinstance(picture, np.memmap) or not picture.filename or picture.mode not in ("r", "r+", "w+"):
        return None
    # The array that numpy made over the map: its first byte is the file's
    # byte at its offset.
    root = picture
    while isinstance(root, np.ndarray) and not isinstance(root.base, mmap.mmap):
        root = root.base
    if not isinstance(root, np.memmap) or root.base is not getattr(picture, "_mmap", None) or root.offset is None:
        return None
    start = root.__array_interface__["data"][0]
    first = picture.__array_interface__["data"][0]
    span = [first, first]
    for count, stride in zip(picture.shape, picture.strides):
        span[stride > 0] += (count - 1) * stride
    if 0 not in picture.shape and not (start <= span[0] and span[1] < start + root.nbytes):
        return None
    try:
        status = os.stat(picture.filename)
    except OSError:
        return None
    identity = (os.path.realpath(picture.filename), status.st_dev, status.st_ino, status.st_size,
                status.st_mtime_ns, status.st_ctime_ns)
    return picture.filename, root.offset + first - start, identity


def _source_of(picture):
    """What the graph holds to read the picture, and the token of its data:
    for a memory-mapped file, the file's reader and its identity with the
    position and layout of the pixels; for anything else, the picture itself
    and dask's token of its data (a numpy array's bytes)."""
    file = _file_of(picture)
    if file is not None:
        filename, position, identity = file
        return (_FileReader(filename, position, picture.shape, picture.strides),
                tokenize("file", identity, position, picture.shape, picture.strides))
    if isinstance(picture, np.memmap):
        picture = picture.view(np.ndarray)  # tokenized by its bytes, not by its file
    return picture, tokenize(picture)


def _read_piece(source, area, rect, region, filter, channels, threads, channel_order, params):
    """Reads area from the source, renders rect of it and returns the region."""
    left, top, right, bottom = area
    return _render_piece([[source[top:bottom, left:right]]], filter, rect, region, channels, threads, channel_order,
                         params)


def _apply(filter, array, chunks, rect, threads, channel_order, params):
    lazy = isinstance(array, da.Array)
    if not lazy and not all(hasattr(array, a) for a in ("shape", "dtype", "__getitem__")):
        raise TypeError(f"array must be a dask array or a picture that can be sliced, not {type(array).__name__}")
    if np.dtype(array.dtype) != np.uint8:
        raise TypeError(f"array must be an array of uint8, not {array.dtype}")
    if len(array.shape) != 3 or array.shape[2] not in (3, 4):
        raise ValueError(f"array must have the shape (height, width, 3) or (height, width, 4), not {array.shape}")
    if lazy:
        if chunks is not None:
            raise ValueError("chunks is for pictures that are not dask arrays: rechunk the dask array instead")
        if any(np.isnan(size) for size in array.shape):
            raise ValueError("array must have known chunk sizes (compute_chunk_sizes() first)")
        if len(array.chunks[2]) > 1:
            array = array.rechunk({2: -1})
        output_chunks = array.chunks
    else:
        if chunks is None:
            chunks = ("auto", "auto")
        if isinstance(chunks, (tuple, list)) and len(chunks) == 2:
            chunks = (*chunks, array.shape[2])
        output_chunks = da.core.normalize_chunks(chunks, array.shape, dtype=np.uint8)
        output_chunks = output_chunks[:2] + ((array.shape[2],),)
    height, width = array.shape[:2]
    reach = velune.reach(filter, **params)  # checks the parameters
    picture = velune._check_rect(rect, width, height)
    velune._check_common(threads, channel_order)
    if reach >= max(picture[2] - picture[0], picture[3] - picture[1]) and max(map(len, output_chunks[:2])) > 1:
        # One light source per highlight: a highlight may span the picture.
        warnings.warn(f"the {filter} settings reach the whole picture (one_per_highlight=True reaches as far as "
                      "a highlight spans): every chunk renders all of it; one_per_highlight=False keeps the reach "
                      "to range", stacklevel=3)

    if lazy:
        data = array
    else:
        source, data = _source_of(array)
    token = tokenize(data, output_chunks, filter, picture, threads, channel_order, sorted(params.items()))
    name = f"velune-{filter}-{token}"
    graph = {}
    if lazy:
        array = _coarse(array, reach)
        rows, columns = _bounds(array.chunks[0]), _bounds(array.chunks[1])
    else:
        source_key = f"velune-source-{token}"
        graph[source_key] = source
    out_rows, out_columns = _bounds(output_chunks[0]), _bounds(output_chunks[1])
    for i in range(len(out_rows) - 1):
        for j in range(len(out_columns) - 1):
            key = (name, i, j, 0)
            chunk = (out_columns[j], out_rows[i], out_columns[j + 1], out_rows[i + 1])
            inside = (max(chunk[0], picture[0]), max(chunk[1], picture[1]),
                      min(chunk[2], picture[2]), min(chunk[3], picture[3]))
            if inside[0] >= inside[2] or inside[1] >= inside[3]:
                needed = chunk[:2] * 2  # outside the rectangle: nothing rendered, the input's pixels
            else:
                needed = (max(picture[0], inside[0] - reach), max(picture[1], inside[1] - reach),
                          min(picture[2], inside[2] + reach), min(picture[3], inside[3] + reach))
            # The area fetched holds the chunk and what it needs.
            area = (min(chunk[0], needed[0]), min(chunk[1], needed[1]),
                    max(chunk[2], needed[2]), max(chunk[3], needed[3]))
            common = dict(rect=_moved(needed, area), region=_moved(chunk, area), filter=filter,
                          channels=array.shape[2], threads=threads,
                          channel_order=channel_order, params=params)
            if lazy:
                parts = [[(operator.getitem, (array.name, bi, bj, 0), (ys, xs, slice(None)))
                          for bj, xs in _blocks_over(columns, area[0], area[2])]
                         for bi, ys in _blocks_over(rows, area[1], area[3])]
                graph[key] = (functools.partial(_render_piece, **common), parts)
            else:
                graph[key] = (functools.partial(_read_piece, area=area, **common), source_key)
    layer = HighLevelGraph.from_collections(name, graph, dependencies=[array] if lazy else [])
    return da.Array(layer, name, chunks=output_chunks, dtype=np.uint8, meta=np.empty((0, 0, 0), np.uint8))


def _make(filter):
    def render(array, *, chunks=None, rect=None, threads=1, channel_order="rgba", **params):
        return _apply(filter, array, chunks, rect, threads, channel_order, params)

    plain = getattr(velune, filter)
    signature = plain.__signature__
    kept = [p for p in signature.parameters.values() if p.name != "out"]
    kept = [p.replace(name="array") if p.name == "image" else p for p in kept]
    kept = [p.replace(default=1) if p.name == "threads" else p for p in kept]
    kept.insert(1, inspect.Parameter("chunks", inspect.Parameter.KEYWORD_ONLY, default=None))
    render.__name__ = render.__qualname__ = filter
    render.__signature__ = signature.replace(parameters=kept)
    render.__doc__ = (f"velune.{filter} on a dask array of shape (H, W, 3 or 4) and uint8: a lazy dask array "
                      "of the same shape and chunks, equal to the whole picture's result for any chunking. "
                      "array may also be a picture that can be sliced (a numpy.memmap, a zarr or h5py array) "
                      "with chunks= the output's chunks (default 'auto'): each chunk then reads only the area it "
                      "needs, and a worker's memory follows its chunks, not the picture. threads is per chunk "
                      "(default 1: a worker's threads each render a chunk).\n\n" + plain.__doc__)
    return render


for _filter in velune.FILTERS:
    globals()[_filter] = _make(_filter)
del _filter
