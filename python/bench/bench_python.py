"""Benchmarks of the Python package, each measured side by side in one run
(medians of several runs, alternating):

  render   velune.flare beside the core's render call (a C++ program) on the
           same 6000 x 4000 RGBA picture, settings and threads: the binding's
           own cost;
  opencv   velune.flare beside the glow a Python user writes with OpenCV
           (threshold, GaussianBlur, add) at the same radius, on one array;
  giga     a 40000 x 25000 RGBA picture (1 gigapixel) in a memory-mapped file
           through velune.dask on a LocalCluster of 1, 2, 4 and 8 worker
           processes, written back to a memory-mapped file: time, throughput
           per worker and every worker's peak memory.
  cluster  a 20000 x 10000 RGBA picture (800 MB) in a memory-mapped file, in
           chunks of 2500 x 2500, photo defaults: the plain call on 1 and 8
           threads beside velune.dask on a LocalCluster of 1, 2, 4 and 8
           worker processes: the result held by the workers (persist),
           stored by them into a memory-mapped file, and gathered into the
           client (compute); and the threaded scheduler in one process.
           Prints the date, the load average and the commit.

    PYTHONPATH=build/native/python /usr/bin/python3 python/bench/bench_python.py [render] [opencv] [giga] [cluster] [--threads=N]

Uses build/native (VELUNE_NATIVE_BUILD) for the render call's timer and
TMPDIR for the picture files (4 GB each for giga).
"""

import contextlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import velune

BUILD = os.environ.get("VELUNE_NATIVE_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build", "native"))
TIMER = os.path.join(BUILD, "python", "velune_render_call_timer")
RUNS = 5


def photo(height, width, seed=1, top=0):
    """A night scene of a photo's statistics: a dark sky with a gradient and
    noise, and lamps: small bright discs, one in every few thousand pixels.
    top: the first row, so that bands of one picture can be made alone."""
    rng = np.random.default_rng(seed + top)
    rows = (np.arange(top, top + height, dtype=np.float32) / max(1, top + height))[:, None]
    sky = 20 + 60 * rows + rng.normal(0, 6, (height, width)).astype(np.float32)
    image = np.empty((height, width, 4), np.uint8)
    image[..., 0] = np.clip(sky * 0.8, 0, 255)
    image[..., 1] = np.clip(sky * 0.9, 0, 255)
    image[..., 2] = np.clip(sky * 1.2, 0, 255)
    image[..., 3] = 255
    lamps = rng.random((height, width)) < 1 / 3000
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            image[np.roll(np.roll(lamps, dy, 0), dx, 1), :3] = (255, 240, 200)
    return image


def median_ms(function, runs=RUNS):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def bench_render(threads=8):
    image = photo(4000, 6000)
    print(f"render: 6000 x 4000 RGBA, photo defaults, {threads} threads, median of {RUNS} runs, 3 rounds")
    with tempfile.NamedTemporaryFile(suffix=".rgba") as raw:
        image.tofile(raw.name)
        out = np.empty_like(image)
        for settings in ({}, {"threshold": 0, "range": 10}):
            args = [f"{k}={v}" for k, v in settings.items()]
            pairs = []
            for _ in range(3):
                timer = [raw.name, "6000", "4000", str(threads), str(RUNS), "flare", *args]
                cpp = float(subprocess.run([TIMER, *timer], check=True, capture_output=True, text=True).stdout)
                cpp_new = float(subprocess.run([TIMER, "--fresh", *timer], check=True, capture_output=True,
                                               text=True).stdout)
                py_new = median_ms(lambda: velune.flare(image, threads=threads, **settings))
                py_out = median_ms(lambda: velune.flare(image, out=out, threads=threads, **settings))
                pairs.append((cpp, cpp_new, py_new, py_out))
            cpp, cpp_new, py_new, py_out = (statistics.median(p[i] for p in pairs) for i in range(4))
            print(f"  flare {settings or 'photo defaults'}: into a new picture: render call {cpp_new:.1f} ms, "
                  f"velune.flare {py_new:.1f} ms ({py_new / cpp_new:.2f}x); into the same picture: render call "
                  f"{cpp:.1f} ms, velune.flare(out=) {py_out:.1f} ms ({py_out / cpp:.2f}x)")
        # What velune.flare's new array costs by itself (the render call and
        # out= write into memory already the process's own).
        fresh = median_ms(lambda: np.empty_like(image).fill(0))
        print(f"  a new array of the picture's size, allocated and written once: {fresh:.1f} ms")


def opencv_glow(image, radius, threshold=240):
    """The glow a Python user writes with OpenCV: the highlights (grey above the
    threshold), blurred by a Gaussian of the radius, added with saturation."""
    import cv2
    grey = cv2.cvtColor(image, cv2.COLOR_RGBA2GRAY)
    _, mask = cv2.threshold(grey, threshold, 255, cv2.THRESH_BINARY)
    highlights = cv2.bitwise_and(image, image, mask=mask)
    glow = cv2.GaussianBlur(highlights, (2 * radius + 1, 2 * radius + 1), 0)
    return cv2.add(image, glow)


def bench_opencv(threads=0):
    import cv2
    if threads > 0:
        cv2.setNumThreads(threads)
    image = photo(4000, 6000)
    print(f"opencv: 6000 x 4000 RGBA, OpenCV {cv2.__version__} on {cv2.getNumThreads()} threads, "
          f"velune on {threads or 'every'} threads, median of {RUNS} runs, 3 rounds")
    for radius in (10, 30):
        pairs = []
        for _ in range(3):
            cv = median_ms(lambda: opencv_glow(image, radius))
            vl = median_ms(lambda: velune.flare(image, range=radius, threshold=240, softness=0, threads=threads))
            pairs.append((cv, vl))
        cv, vl = (statistics.median(p[i] for p in pairs) for i in range(2))
        print(f"  radius {radius}: OpenCV glow {cv:.1f} ms, velune.flare {vl:.1f} ms: velune {cv / vl:.1f}x faster")


def _reset_peak_memory():
    """Starts the process's peak resident memory (VmHWM) afresh: a worker
    started by fork and exec keeps its parent's peak otherwise."""
    with open("/proc/self/clear_refs", "w") as file:
        file.write("5")


def _memory(field="VmHWM"):
    """The process's peak (VmHWM) or current (VmRSS) resident memory."""
    with open("/proc/self/status") as file:
        for line in file:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    return 0


def _store(block, block_info=None, path=None, shape=None):
    (y0, y1), (x0, x1), _ = block_info[0]["array-location"]
    target = np.memmap(path, np.uint8, "r+", shape=shape)
    target[y0:y1, x0:x1] = block  # into the page cache, seen by every process at once
    del target
    return np.zeros((1, 1, 1), np.uint8)


@contextlib.contextmanager
def _picture_files(prefix, width, height):
    """(source path, target path): the photo picture written band by band
    into a raw RGBA file (so that no process maps the picture) and an empty
    target of its size, both removed afterwards."""
    folder = tempfile.mkdtemp(prefix=prefix)
    source_path, target_path = os.path.join(folder, "in.rgba"), os.path.join(folder, "out.rgba")
    try:
        with open(source_path, "wb") as file:
            for top in range(0, height, 1000):
                file.write(photo(min(1000, height - top), width, top=top).tobytes())
        with open(target_path, "wb") as file:
            file.truncate(width * height * 4)
        yield source_path, target_path
    finally:
        for path in (source_path, target_path):
            if os.path.exists(path):
                os.remove(path)
        os.rmdir(folder)


def bench_giga(width=40000, height=25000, chunk=2500, workers=(1, 2, 4, 8)):
    """The gigapixel run. Worker memory is each worker's peak resident memory
    during the run (VmHWM, started afresh before it)."""
    shape = (height, width, 4)
    start = time.perf_counter()
    with _picture_files("velune-giga.", width, height) as (source_path, target_path):
        _giga(source_path, target_path, shape, start, chunk, workers)


def _giga(source_path, target_path, shape, start, chunk, workers):
    import dask
    import distributed

    import velune.dask as vd
    height, width = shape[:2]
    print(f"giga: {width} x {height} RGBA ({width * height / 1e9:.2f} gigapixels, "
          f"{width * height * 4 / 2**30:.1f} GiB) "
          f"written in {time.perf_counter() - start:.0f} s; chunks of {chunk} x {chunk}, photo defaults")
    reach = velune.reach("flare")
    print(f"  reach {reach}: a chunk renders ({chunk} + 2 x {reach})^2 pixels, "
          f"{((chunk + 2 * reach) ** 2 / chunk ** 2 - 1) * 100:.1f} % more than its own")
    chunk_bytes = chunk * chunk * 4
    for count in workers:
        # Root tasks queued on the scheduler, not handed out all at once.
        queued = dask.config.set({"distributed.scheduler.worker-saturation": 1.0})
        with queued, distributed.LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                              dashboard_address=None, memory_limit="3GiB") as cluster, \
                distributed.Client(cluster) as client:
            # Each chunk reads its area from the file itself.
            result = vd.flare(np.memmap(source_path, np.uint8, "r", shape=shape), chunks=(chunk, chunk),
                              threads=1)
            ny, nx = len(result.chunks[0]), len(result.chunks[1])
            stored = result.map_blocks(_store, dtype=np.uint8, chunks=((1,) * ny, (1,) * nx, (1,)),
                                       path=target_path, shape=shape)
            client.run(_reset_peak_memory)
            rest = max(client.run(_memory, "VmRSS").values())
            start = time.perf_counter()
            stored.sum().compute()
            seconds = time.perf_counter() - start
            peaks = client.run(_memory)
        peak = max(peaks.values())
        megapixels = width * height / 1e6
        print(f"  {count} worker(s): {seconds:.1f} s, {megapixels / seconds:.0f} Mpx/s, "
              f"{megapixels / seconds / count:.0f} Mpx/s per worker; peak worker memory {peak / 2**20:.0f} MiB, "
              f"{rest / 2**20:.0f} MiB of it the idle worker's: {(peak - rest) / chunk_bytes:.1f} chunks "
              f"of {chunk_bytes / 2**20:.0f} MiB at work")
    # The plain call beside it, on as much of the picture as one process
    # may hold (a quarter: 1 GB in, 1 GB out), on 8 threads.
    rows = height // 4
    quarter = np.fromfile(source_path, np.uint8, rows * width * 4).reshape(rows, width, 4)
    start = time.perf_counter()
    velune.flare(quarter, threads=8)
    seconds = time.perf_counter() - start
    print(f"  plain velune.flare on a quarter in memory, 8 threads: {seconds:.1f} s, "
          f"{rows * width / 1e6 / seconds:.0f} Mpx/s")
    del quarter
    # Corners of the result against the plain call on the corner grown by
    # the reach: the region [0, n - reach) depends on [0, n) only.
    source = np.memmap(source_path, np.uint8, "r", shape=shape)
    target = np.memmap(target_path, np.uint8, "r", shape=shape)
    n, inner = 3000, 3000 - reach
    corner = velune.flare(np.array(source[:n, :n]))
    assert np.array_equal(corner[:inner, :inner], target[:inner, :inner])
    corner = velune.flare(np.array(source[-n:, -n:]))
    assert np.array_equal(corner[-inner:, -inner:], target[-inner:, -inner:])
    del source, target
    print("  the corners checked equal the plain call's")


def _stamp():
    """The date, the load average and the commit, for a figure's line."""
    try:
        commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short",
                                 "HEAD"], check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        commit = "unknown"
    load = " ".join(f"{v:.1f}" for v in os.getloadavg())
    return f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, load average {load}, commit {commit}"


def bench_cluster(width=20000, height=10000, chunk=2500, workers=(1, 2, 4, 8), filters=("flare",),
                  rounds=3):
    """velune.dask on one machine beside the plain call on the same
    memory-mapped picture. Each figure is the fastest of rounds runs (the
    runs least disturbed by other work), every cluster warmed by one run."""
    import distributed

    import velune.dask as vd
    shape = (height, width, 4)
    with _picture_files("velune-cluster.", width, height) as (source_path, target_path):
        print(f"cluster: {width} x {height} RGBA memory-mapped, chunks of {chunk} x {chunk}, photo defaults, "
              f"fastest of {rounds}; {_stamp()}")
        source = np.memmap(source_path, np.uint8, "r", shape=shape)

        def fastest(function):
            function()  # warm: page cache, the workers' imports
            times = []
            for _ in range(rounds):
                start = time.perf_counter()
                function()
                times.append(time.perf_counter() - start)
            return min(times)

        for filter in filters:
            plain = getattr(velune, filter)
            one = fastest(lambda: plain(source, threads=1))
            eight = fastest(lambda: plain(source, threads=8))
            print(f"  {filter} plain call: 1 thread {one:.3f} s, 8 threads {eight:.3f} s ({_stamp()})")

            def fresh():
                """The graph anew, on keys of its own: a new modification
                time gives the file a new token, so that no run finds the
                last one's results still held by the scheduler."""
                os.utime(source_path)
                return getattr(vd, filter)(np.memmap(source_path, np.uint8, "r", shape=shape), chunks=(chunk, chunk))

            local = fastest(lambda: fresh().compute(scheduler="threads", num_workers=8))
            print(f"  {filter} threaded scheduler, 8 threads, one process: {local:.3f} s "
                  f"({local / eight:.2f}x the plain 8-thread call)")

            def store():
                lazy = fresh()
                ny, nx = len(lazy.chunks[0]), len(lazy.chunks[1])
                lazy.map_blocks(_store, dtype=np.uint8, chunks=((1,) * ny, (1,) * nx, (1,)), path=target_path,
                                shape=shape).sum().compute()

            firsts = {}
            for count in workers:
                with distributed.LocalCluster(n_workers=count, threads_per_worker=1, processes=True,
                                              dashboard_address=None) as cluster, distributed.Client(cluster):
                    held = fastest(lambda: distributed.wait(fresh().persist()))
                    written = fastest(store)
                    gathered = fastest(lambda: fresh().compute())
                line = []
                for what, seconds in (("held by the workers", held), ("stored by them into a memory map", written),
                                      ("gathered into the client", gathered)):
                    first = firsts.setdefault(what, seconds)
                    line.append(f"{what} {seconds:.3f} s ({seconds / eight:.2f}x plain 8 threads, "
                                f"{seconds / one:.2f}x plain 1 thread, {first / seconds:.2f}x 1 worker)")
                print(f"  {filter} {count} worker(s): " + "; ".join(line) + f" ({_stamp()})")
        target = np.memmap(target_path, np.uint8, "r", shape=shape)
        assert np.array_equal(target, getattr(velune, filters[-1])(source, threads=8))
        del target
        print("  the stored result equals the plain call's")


if __name__ == "__main__":
    chosen = [a for a in sys.argv[1:] if not a.startswith("--threads=")] or ["render", "opencv"]
    # --threads=N: render and opencv on N threads (OpenCV too), in place of
    # 8 for render and every core for opencv.
    counts = [int(a.split("=", 1)[1]) for a in sys.argv[1:] if a.startswith("--threads=")]
    for name in chosen:
        bench = {"render": bench_render, "opencv": bench_opencv, "giga": bench_giga, "cluster": bench_cluster}[name]
        if counts and name not in ("giga", "cluster"):
            bench(counts[-1])
        else:
            bench()
