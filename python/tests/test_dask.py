"""velune.dask against the whole picture's render: random chunkings
(1-pixel-wide chunks and chunks smaller than the reach among them), ranges
from 0 to beyond the picture, rectangles, views of memory maps, empty chunks,
a seeded random test of many sources in one graph, and one run on a cluster of
worker processes."""

import copy
import warnings

import dask
import dask.array as da
import numpy as np
import pytest

import velune
import velune.dask as vd
from conftest import picture


def random_chunks(rng, size, empty=False):
    """Chunk sizes summing to size: ones, small and large ones mixed (and
    empty ones, with empty)."""
    chunks = []
    while sum(chunks) < size or not chunks:
        choices = [0, 1, 1, 2, 3, 5, 8, 17, size] if empty else [1, 1, 2, 3, 5, 8, 17, size]
        chunks.append(int(min(size - sum(chunks), rng.choice(choices))))
    return tuple(chunks)


# (filter, parameters) with reaches from 0 to beyond the 31 x 44 picture; the
# old rule (threshold 0) makes every pixel of the dark picture a source.
CASES = [
    ("flare", {"range": 0, "threshold": 0}),
    ("flare", {"range": 3, "value": 40, "threshold": 0}),
    ("flare", {"range": 12}),
    ("flare", {"range": 60, "source": "draw", "draw_color": (255, 255, 255)}),
    ("twincle", {"range": -1, "threshold": 0}),
    ("twincle", {"range": 0, "pattern": "cross", "threshold": 0}),
    ("twincle", {"range": 7, "pattern": "snow", "threshold": 0}),
    ("twincle", {"range": 20, "pattern": "diagonal"}),
    ("twincle", {"range": 45, "pattern": "sunny", "value": 30, "threshold": 0}),
    ("twincle", {"range": 11, "arms": 5, "angle": 33.0, "threshold": 100, "softness": 50}),
    ("flare", {"range": 9, "threshold": 150, "effect_only": True, "light_color": "tinted", "tint": (255, 0, 90)}),
]


@pytest.mark.parametrize("channels", [4, 3])
@pytest.mark.parametrize("case", range(len(CASES)))
def test_any_chunking_equals_the_whole_picture(case, channels):
    filter, params = CASES[case]
    image = picture(case, 31, 44, channels)
    if params.get("source") == "draw":
        image[::9, ::7, :3] = 255
    expected = getattr(velune, filter)(image, **params)
    rng = np.random.default_rng(case)
    chunkings = [(1, 44), (31, 1), (1, 1), (5, 6)] + [
        (random_chunks(rng, 31), random_chunks(rng, 44)) for _ in range(3)]
    with dask.config.set(scheduler="threads"), warnings.catch_warnings():
        warnings.simplefilter("ignore")  # reaches beyond the picture are among the cases
        for rows, columns in chunkings:
            array = da.from_array(image, chunks=(rows, columns, -1 if rows == 5 else 2))
            result = getattr(vd, filter)(array, **params)
            assert result.chunks[:2] == array.chunks[:2]
            np.testing.assert_array_equal(result.compute(), expected, err_msg=f"chunks {rows} x {columns}")


@pytest.mark.parametrize("rect", [(5, 3, 30, 20), (0, 0, 1, 31), (40, 10, 44, 31), (7, 7, 7, 20)])
def test_rectangles(rect):
    image = picture(3, 31, 44)
    for filter, params in (("flare", {"range": 6}), ("twincle", {"range": 9, "pattern": "sunny", "one_per_highlight": False})):
        expected = getattr(velune, filter)(image, rect=rect, **params)
        array = da.from_array(image, chunks=(4, 7, 4))
        result = getattr(vd, filter)(array, rect=rect, **params).compute(scheduler="threads")
        np.testing.assert_array_equal(result, expected)


def test_pictures_read_a_chunk_at_a_time(tmp_path):
    # An array or a memory-mapped file as the source: each chunk reads its area.
    image = picture(5, 31, 44)
    stored = np.memmap(tmp_path / "picture.rgba", np.uint8, "w+", shape=image.shape)
    stored[...] = image
    stored.flush()
    for filter, params in (("flare", {"range": 9, "threshold": 0}), ("twincle", {"range": 50, "pattern": "snow", "threshold": 0})):
        expected = getattr(velune, filter)(image, **params)
        for source, chunks in ((image, (1, 7)), (stored, (6, 44)), (stored, (31, 1)), (image, None)):
            result = getattr(vd, filter)(source, chunks=chunks, **params)
            np.testing.assert_array_equal(result.compute(scheduler="threads"), expected, err_msg=f"{chunks}")


def store(path, image, header=0):
    """image's bytes in a file after header bytes."""
    path.write_bytes(bytes(range(header)) + image.tobytes())
    return path


def test_memory_maps_read_the_bytes_the_array_shows(tmp_path):
    # Views keep their map's offset and file: each chunk reads the view's own
    # bytes, from the file where it holds them, else through the array.
    image = picture(12, 200, 64)
    whole = np.memmap(store(tmp_path / "mm.rgba", image), np.uint8, "r", shape=(200, 64, 4))
    header = np.memmap(store(tmp_path / "header.rgba", image, 13), np.uint8, "r", 13, (200, 64, 4))
    changed = np.memmap(tmp_path / "mm.rgba", np.uint8, "c", shape=(200, 64, 4))
    changed[150:] = 255  # in memory only: the file keeps the picture
    views = [whole[100:200], header[100:200], whole[:, 10:50], header[3:190:3, ::-2], whole[::-1, ::-1, ::-1],
             header[..., 2::-1], changed[100:200], changed[:, ::-1]]
    for view in views:
        expected = velune.flare(np.asarray(view), threshold=0, range=3)
        result = vd.flare(view, chunks=(50, 64), threshold=0, range=3)
        np.testing.assert_array_equal(result.compute(scheduler="threads"), expected, err_msg=f"{view.strides}")


def test_pictures_of_different_files_get_different_keys(tmp_path):
    # A map freed before the next is made may get the same id(): the key is
    # the file's and the view's, so that one graph never mixes pictures.
    def glow(path):
        return vd.flare(np.memmap(path, np.uint8, "r", shape=(64, 64, 4)), chunks=(32, 32), threshold=0)

    images = [picture(20 + k, 64, 64) for k in range(4)]
    results = [glow(store(tmp_path / f"{k}.rgba", image)) for k, image in enumerate(images)]
    assert len({result.name for result in results}) == len(images)
    assert glow(tmp_path / "0.rgba").name == results[0].name  # the same data: the same key
    for result, image in zip(dask.compute(*results, scheduler="threads"), images):
        np.testing.assert_array_equal(result, velune.flare(image, threshold=0))


@pytest.mark.parametrize("shape, chunks", [((0, 10, 4), None), ((10, 0, 3), None), ((0, 0, 4), None),
                                           ((37, 23, 4), ((10, 0, 27), (23,), (4,))),
                                           ((9, 12, 3), ((0, 9, 0), (0, 5, 0, 7, 0), (3,)))])
def test_empty_chunks_and_pictures(tmp_path, shape, chunks):
    image = picture(13, *shape)
    expected = velune.twincle(image, threshold=0, range=4)
    mapped = np.memmap(tmp_path / "p.rgba", np.uint8, "w+", shape=shape) if image.size else image
    mapped[...] = image
    for source in (da.from_array(image, chunks=chunks or (4, 4, -1)), image, mapped):
        given = {} if isinstance(source, da.Array) else {"chunks": chunks[:2] if chunks else (4, 4)}
        result = vd.twincle(source, threshold=0, range=4, **given)
        np.testing.assert_array_equal(result.compute(scheduler="threads"), expected)


def test_a_reach_of_the_whole_picture_is_exact_and_said():
    image = picture(8, 31, 44)
    image[10:20, 5:40, :3] = 250  # one highlight across many chunks
    params = {"range": 4, "threshold": 240, "one_per_highlight": True}
    with pytest.warns(UserWarning, match="one_per_highlight=False"):
        result = vd.twincle(da.from_array(image, chunks=(6, 7, 4)), **params)
    np.testing.assert_array_equal(result.compute(scheduler="threads"), velune.twincle(image, **params))


def test_bad_input_raises_before_anything_runs():
    array = da.zeros((10, 10, 4), dtype=np.uint8, chunks=5)
    with pytest.raises(TypeError, match="uint8"):
        vd.flare(array.astype(np.float32))
    with pytest.raises(ValueError, match="shape"):
        vd.flare(array[..., 0])
    with pytest.raises(ValueError, match="'cross', 'sunny'"):
        vd.twincle(array, pattern="star")
    with pytest.raises(ValueError, match="not inside"):
        vd.flare(array, rect=(0, 0, 11, 10))
    with pytest.raises(ValueError, match="rechunk"):
        vd.flare(array, chunks=(2, 2))
    with pytest.raises(TypeError, match="sliced"):
        vd.flare([[1, 2, 3]])


def test_on_a_cluster_of_worker_processes(tmp_path):
    distributed = pytest.importorskip("distributed")
    image = picture(11, 120, 90)
    stored = np.memmap(tmp_path / "picture.rgba", np.uint8, "w+", shape=image.shape)
    stored[...] = image
    stored.flush()
    params = {"range": 25, "pattern": "snow", "one_per_highlight": False}
    expected = velune.twincle(image, **params)
    array = da.from_array(image, chunks=(17, 13, 4))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            result = client.compute(vd.twincle(array, **params)).result()
            from_file = client.compute(vd.twincle(stored, chunks=(23, 41), **params)).result()
            pids = client.run(lambda: __import__("os").getpid())
    assert len(set(pids.values())) == 2
    np.testing.assert_array_equal(result, expected)
    np.testing.assert_array_equal(from_file, expected)


def random_view(rng, base):
    """A random slice of base: any start, stop and step (negative ones too)
    along the rows and columns, and its channels as they lie or reversed, or
    the colour of RGBA alone."""
    (top, bottom), (left, right) = (sorted(rng.integers(0, size + 1, 2).tolist()) for size in base.shape[:2])
    down, across = (int(rng.choice([1, 1, 1, 2, 3, -1, -2])) for _ in range(2))
    channels = [slice(None), slice(None, None, -1)] + ([slice(0, 3), slice(2, None, -1)] if base.shape[2] == 4 else [])
    return base[top:bottom, left:right][::down, ::across, channels[int(rng.integers(len(channels)))]]


def random_source(rng, tmp_path, name, twin):
    """A small picture as an array, a view of one, a memory map of a file
    (at an offset, read-only, shared or copy-on-write with changed pixels) or
    a view of one, and sometimes as a dask array of random chunks; twin gives
    the picture's colours reversed."""
    height, width = int(rng.integers(0, 26)), int(rng.integers(0, 26))
    base = picture(int(rng.integers(1000)), height, width, int(rng.choice([3, 4])))
    base = 255 - base if twin else base
    kind = rng.choice(["array", "view", "map", "map view"])
    if kind.startswith("map") and base.size:
        header = int(rng.integers(0, 20))
        mode = str(rng.choice(["r", "r+", "c"]))
        base = np.memmap(store(tmp_path / name, base, header), np.uint8, mode, header, base.shape)
        if mode != "r":
            base[::5, ::3] = 250  # in memory: written through to the file (r+), or not (c)
    source = random_view(rng, base) if kind.endswith("view") else base
    if rng.random() < 0.3:
        return da.from_array(source, chunks=(random_chunks(rng, source.shape[0], True),
                                             random_chunks(rng, source.shape[1], True), -1))
    return source


def random_render(rng, tmp_path, name, twin):
    """velune.dask on a random source with random settings, chunks and
    rectangle, and the plain call on its pixels. The source is let go on
    return, as a map made in a function is."""
    source = random_source(rng, tmp_path, name, twin)
    filter, params = CASES[int(rng.integers(len(CASES)))]
    params = {**params, "range": min(params.get("range", 10), 8)}
    height, width = source.shape[:2]
    left, right = sorted(rng.integers(0, width + 1, 2).tolist())
    top, bottom = sorted(rng.integers(0, height + 1, 2).tolist())
    rect = (left, top, right, bottom) if rng.random() < 0.3 else None
    given = {} if isinstance(source, da.Array) else {
        "chunks": (random_chunks(rng, height, True), random_chunks(rng, width, True))}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # reaches of the whole picture
        result = getattr(vd, filter)(source, rect=rect, **given, **params)
    if isinstance(source, np.memmap) and source.mode != "c":
        # Read from the file by name: no pixels in the graph.
        assert not any(isinstance(value, np.ndarray) for value in dict(result.dask).values())
    plain = np.asarray(source.compute() if isinstance(source, da.Array) else source)
    return result, getattr(velune, filter)(plain, rect=rect, **params)


@pytest.mark.parametrize("seed", range(16))
def test_random_sources_in_one_graph_equal_the_plain_call(tmp_path, seed):
    # Several pictures of every kind in one graph, with empty and 1-pixel
    # chunks among random ones, each beside a twin of the same layout,
    # chunks and settings but other pixels: each equals the plain call on
    # its pixels.
    rng = np.random.default_rng(500 + seed)
    results, expected = [], []
    for k in range(4):
        same = copy.deepcopy(rng)
        for twin, draws in ((False, rng), (True, same)):
            result, want = random_render(draws, tmp_path, f"{k}-{twin}.rgba", twin)
            results.append(result)
            expected.append(want)
    for k, (result, want) in enumerate(zip(dask.compute(*results, scheduler="threads"), expected)):
        np.testing.assert_array_equal(result, want, err_msg=f"picture {k}")
