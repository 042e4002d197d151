"""Checks of the scoring code, run by the benchmark before it measures
anything (not a CI test): a fault here would make every figure wrong."""
import numpy as np

import optics


def _fail(what):
    raise SystemExit(f"look: self-check failed: {what}")


def _spike_angles(psf, inner=15, outer=150):
    """Angles (deg, counter-clockwise from the right, 1 deg bins) where the
    energy of psf in the ring inner..outer px round its centre peaks: the
    local maxima of the energy by angle above a third of the largest."""
    c = psf.shape[0] // 2
    y, x = np.mgrid[0:psf.shape[0], 0:psf.shape[1]]
    dx, dy = x - c, c - y
    r = np.hypot(dx, dy)
    ring = (r >= inner) & (r <= outer)
    angle = np.rad2deg(np.arctan2(dy[ring], dx[ring])) % 360
    v = np.bincount(np.round(angle).astype(int) % 360, weights=psf[ring], minlength=360)
    peak = (v > np.roll(v, 1)) & (v >= np.roll(v, -1)) & (v > v.max() / 3)
    return np.flatnonzero(peak).astype(float)


def run():
    # sRGB: every level survives decode then encode.
    levels = np.arange(256, dtype=np.uint8)
    if not np.array_equal(optics.encode(optics.decode(levels)), levels):
        _fail("sRGB decode/encode does not give the levels back")

    # Energy: each kernel sums to 1, and a light well inside the frame keeps
    # its energy through the convolution.
    scene = np.zeros((160, 200, 3))
    scene[80, 100] = (300.0, 30.0, 3.0)
    bloom = optics.bloom_psf(100.0)
    kernels = {"bloom": bloom}
    for n in (5, 6, 8):
        kernels[f"{n} blades"] = optics.diffraction_psf(n, size=256, crop=129)
    for name, k in kernels.items():
        sums = k.sum(axis=(0, 1))
        if not np.allclose(sums, 1.0, atol=1e-9):
            _fail(f"{name} kernel sums to {sums}")
        if (k < -1e-12).any():
            _fail(f"{name} kernel has negative weights")
        out = optics.convolve(scene, k)
        if not np.allclose(out.sum(axis=(0, 1)), scene.sum(axis=(0, 1)), rtol=1e-6):
            _fail(f"{name} convolution does not keep the light's energy")
        peak = np.unravel_index(np.argmax(out[..., 1]), out.shape[:2])
        if peak != (80, 100):
            _fail(f"{name} convolution moves the light to {peak}")

    # The bloom has a sharp core and a long tail: most of the energy within
    # 2 px, and still some beyond a tenth of the diagonal.
    bloom = optics.bloom_psf(800.0)
    c = bloom.shape[0] // 2
    y, x = np.mgrid[0:bloom.shape[0], 0:bloom.shape[1]]
    r = np.hypot(x - c, y - c)
    if not (bloom[r <= 2].sum() > 0.85 and bloom[r > 80].sum() > 0.004):
        _fail("bloom kernel lacks its core or its tail")

    # The aperture is the polygon: its coverage adds up to the polygon's area.
    for n in (5, 6, 8):
        area = optics.aperture(n, 100.0, size=256).sum()
        want = 0.5 * n * 100.0 ** 2 * np.sin(2 * np.pi / n)
        if abs(area - want) > 0.01 * want:
            _fail(f"{n}-blade aperture covers {area:.0f}, not {want:.0f}")

    # Diffraction spikes: n for an even n, 2n for an odd one, at the angles
    # the benchmark gives the tools' star settings (run.SPIKES).
    from run import SPIKES
    for n, (count, first) in SPIKES.items():
        psf = optics.diffraction_psf(n)[..., 1]
        found = _spike_angles(psf)
        want = (first + np.arange(count) * 360.0 / count) % 360
        if len(found) != count:
            _fail(f"{n} blades give {len(found)} spikes, not {count}")
        gap = np.abs((found[:, None] - want[None, :] + 180) % 360 - 180).min(axis=1)
        if gap.max() > 1.5:
            _fail(f"{n}-blade spikes at {found}, not {want}")

    # The score: the truth scores 1, the clipped input 0, and an output
    # twice as far off as the input -1.
    rng = np.random.default_rng(0)
    clipped = rng.integers(0, 200, (40, 50, 3)).astype(np.uint8)
    truth = clipped.copy()
    truth[10:20, 10:20] += 40
    worse = clipped.copy()
    worse[20:30, 10:20] += 40
    worse[10:20, 30:40] += 40
    for name, out, want in (("truth", truth, 1.0), ("input", clipped, 0.0)):
        if abs(optics.score(out, truth, clipped) - want) > 1e-12:
            _fail(f"the {name} scores {optics.score(out, truth, clipped)}, not {want}")
    s = optics.score(worse, truth, clipped)
    if abs(s - (1 - 3.0)) > 1e-12:  # the gap's patch missed, two patches as large added
        _fail(f"a wrong output scores {s}")

    # The upper reference at a scene with no clipped pixel changes nothing.
    if not np.array_equal(optics.highlight_optics(clipped, bloom, 15.0), clipped):
        _fail("the true optics on an unclipped picture changes it")
