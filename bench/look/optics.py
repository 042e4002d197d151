"""Scenes of known light, their optical truth, and the score of a look.

Everything here works in linear light (floating point, 1.0 = white) until a
picture is encoded to sRGB 8-bit, the way a camera writes it.

The two point-spread functions:

* Bloom: a lens's glare, as three energy-conserving parts: a Gaussian core
  (sigma 0.7 px, 90 % of the energy: the lens's own sharpness), a Gaussian halo
  (sigma 0.5 % of the picture's diagonal, 6 %: scatter inside the glass) and a
  Moffat tail (alpha 2 % of the diagonal, beta 1.5, 4 %: scatter off the
  barrel, the coatings and haze). A Moffat profile (1 + (r/alpha)^2)^-beta is
  the usual fit for measured stray-light shapes of optics; with beta 1.5 it
  falls as r^-3 far out, as the CIE disability-glare function does with the
  angle, so the light reaches far but its energy stays finite. The kernel is
  cut at a third of the diagonal and normalised to a sum of 1 after the cut.

* Star: the Fraunhofer diffraction pattern of a regular n-blade aperture,
  |FFT(aperture)|^2, sampled with 2x2 coverage anti-aliasing of the polygon on a
  1024 x 1024 pupil grid, per channel at the wavelengths 610, 550 and 465 nm
  (the pattern's scale grows with the wavelength, which colours the arms'
  ends), the pupil sized so that green's first Airy zero lies 2 px from the
  centre (a lens at about f/16 on a 4 um sensor). Cut to 513 x 513 and
  normalised to a sum of 1 per channel. An even n gives n spikes, an odd n 2n.
"""
import numpy as np
from scipy.signal import fftconvolve

WAVELENGTHS = (610.0, 550.0, 465.0)


def decode(srgb8):
    """sRGB 8-bit (any integer array) to linear float."""
    v = np.asarray(srgb8, dtype=np.float64) / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def encode(lin):
    """Linear float to sRGB 8-bit, clipped to [0, 1] first as a camera does."""
    v = np.clip(lin, 0.0, 1.0)
    s = np.where(v <= 0.0031308, v * 12.92, 1.055 * np.power(v, 1 / 2.4) - 0.055)
    return np.clip(np.round(s * 255.0), 0, 255).astype(np.uint8)


def _radius_grid(size):
    c = size // 2
    y, x = np.mgrid[0:size, 0:size]
    return np.hypot(x - c, y - c)


def bloom_psf(diagonal, weights=(0.90, 0.06, 0.04)):
    """The glare point-spread function (see the module's note), sum 1."""
    half = int(round(diagonal / 3))
    size = 2 * half + 1
    r = _radius_grid(size)
    core = np.exp(-0.5 * (r / 0.7) ** 2)
    sigma = 0.005 * diagonal
    halo = np.exp(-0.5 * (r / sigma) ** 2)
    tail = (1 + (r / (0.02 * diagonal)) ** 2) ** -1.5
    parts = [p / p.sum() for p in (core, halo, tail)]
    psf = sum(w * p for w, p in zip(weights, parts))
    return psf / psf.sum()


def aperture(blades, radius, size=1024, angle=90.0, supersample=2):
    """Coverage (0..1) of a regular polygon of `blades` corners, circumradius
    `radius` pupil samples, one corner at `angle` degrees."""
    n = size * supersample
    c = (n - 1) / 2
    y, x = np.mgrid[0:n, 0:n]
    x = (x - c) / supersample
    y = (c - y) / supersample
    inside = np.ones((n, n), dtype=bool)
    apothem = radius * np.cos(np.pi / blades)
    for k in range(blades):
        # Edge k lies between corners k and k+1; its normal points at its middle.
        a = np.deg2rad(angle) + (k + 0.5) * 2 * np.pi / blades
        inside &= x * np.cos(a) + y * np.sin(a) <= apothem
    return inside.reshape(size, supersample, size, supersample).mean(axis=(1, 3))


def diffraction_psf(blades, size=1024, crop=513, first_zero=2.0, angle=90.0):
    """Per channel (crop x crop x 3) Fraunhofer pattern of the aperture."""
    # Airy first zero of a circle of radius R on an N grid: 1.22 N / (2 R) px.
    green_radius = 1.22 * size / (2 * first_zero)
    out = np.empty((crop, crop, 3))
    lo = size // 2 - crop // 2
    for ch, lam in enumerate(WAVELENGTHS):
        pupil = aperture(blades, green_radius * WAVELENGTHS[1] / lam, size, angle)
        p = np.abs(np.fft.fftshift(np.fft.fft2(pupil))) ** 2
        p = p[lo:lo + crop, lo:lo + crop]
        out[..., ch] = p / p.sum()
    return out


def convolve(lin, psf):
    """FFT convolution of an H x W x 3 linear picture with a 2-D (shared by the
    channels) or 3-D (per channel) kernel; light leaving the frame is lost."""
    out = np.empty_like(lin)
    for ch in range(lin.shape[2]):
        k = psf if psf.ndim == 2 else psf[..., ch]
        out[..., ch] = fftconvolve(lin[..., ch], k, mode="same")
    return np.maximum(out, 0.0)  # FFT round-off below zero


def error(a, b):
    """Mean absolute difference of two sRGB 8-bit pictures, in levels."""
    return float(np.mean(np.abs(a.astype(np.int16) - b.astype(np.int16))))


def score(out, truth, clipped):
    """1 - err(out, truth) / err(clipped, truth): 1 closes the whole gap to the
    optical truth, 0 is no better than leaving the clipped input, below 0
    worse."""
    gap = error(clipped, truth)
    return 1.0 - error(out, truth) / gap if gap > 0 else float("nan")


def lift(out, clipped, mask):
    """Mean change in levels over the pixels of mask (all channels)."""
    return float(np.mean(out[mask].astype(np.float64) - clipped[mask].astype(np.float64)))


def highlight_optics(clipped, psf, times_white):
    """The true optics applied to the clipped input: every channel at 255 is
    taken as `times_white` times white, those pixels are spread by psf, the
    others stay as they are."""
    lin = decode(clipped)
    hot = clipped == 255
    src = np.where(hot, times_white, 0.0)
    return encode(np.where(hot, 0.0, lin) + convolve(src, psf))
