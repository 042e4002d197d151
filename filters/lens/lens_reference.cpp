// The lens look's plain reference: the algorithm of lens_look.h as it
// reads, in double precision, on one thread, in raster order.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "filters/lens/lens_look.h"

namespace velune::lens {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Wavelengths of the three channels against green's (610, 550, 465 nm).
constexpr double kWavelengthRatio[3] = {610.0 / 550.0, 1.0, 465.0 / 550.0};

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LinearToSrgb(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055; }

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double Smoothstep(double edge0, double edge1, double x) {
  const double t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3.0 - 2.0 * t);
}
double Diagonal(int32_t width, int32_t height) {
  return std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
}
size_t Index(int32_t x, int32_t y, int32_t width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}
double Brightest(const double* c) { return std::max(c[0], std::max(c[1], c[2])); }

int32_t FindRoot(std::vector<int32_t>& parent, int32_t i) {
  while (parent[static_cast<size_t>(i)] != i) {
    const size_t at = static_cast<size_t>(i);
    parent[at] = parent[static_cast<size_t>(parent[at])];
    i = parent[at];
  }
  return i;
}
// The root of a patch is its first pixel in raster order.
void Join(std::vector<int32_t>& parent, int32_t a, int32_t b) {
  const int32_t ra = FindRoot(parent, a);
  const int32_t rb = FindRoot(parent, b);
  if (ra < rb) parent[static_cast<size_t>(rb)] = ra;
  if (rb < ra) parent[static_cast<size_t>(ra)] = rb;
}

// What FindHighlights gathers about a patch on its first pass.
struct PatchSums {
  double ox = 0, oy = 0;  // the patch's first pixel: the origin of the second moments
  double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;  // of the pixels, for shape
  double rim[3] = {0, 0, 0};
  double rimWeight = 0;
  int64_t rimCount = 0;
  int64_t clippedPixels = 0;  // of any ramp above zero: the clipped patch's geometry
};

// The mean brightest channel, less the background's, at one and two pixels
// outside a clipped patch of equivalent radius rc around (cx, cy); the
// background is the ring from 3.5 to 5.5 pixels out.
std::array<double, 2> Falloff(const LinearImage& linear, double cx, double cy, double rc) {
  const double edges[4] = {rc + 0.5, rc + 1.5, rc + 2.5, rc + 3.5};
  const double outer = rc + 5.5;
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(cx - outer)));
  const int32_t x1 = std::min(linear.width - 1, static_cast<int32_t>(std::ceil(cx + outer)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(cy - outer)));
  const int32_t y1 = std::min(linear.height - 1, static_cast<int32_t>(std::ceil(cy + outer)));
  double sum[3] = {0, 0, 0};
  int64_t count[3] = {0, 0, 0};
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const double dist = std::hypot(x - cx, y - cy);
      const int ring = dist <= edges[0] || dist > outer ? -1 : dist <= edges[1] ? 0 : dist <= edges[2] ? 1 : dist > edges[3] ? 2 : -1;
      if (ring < 0) continue;
      sum[ring] += Brightest(linear.At(x, y));
      ++count[ring];
    }
  }
  double mean[3];
  for (int k = 0; k < 3; ++k) mean[k] = count[k] == 0 ? 0.0 : sum[k] / static_cast<double>(count[k]);
  return {mean[0] - mean[2], mean[1] - mean[2]};
}

// The hidden energy per clipped pixel, in whites, of the Gaussian profile
// centred on the patch that is white at its rim (rc) and b1 one pixel
// further out: a soft falloff is a light a little over, a steep one a light
// far over or a hard edge (held to kHiddenMax); a falloff that does not fall
// is a surface.
double FalloffGain(double b1, double rc) {
  if (!(b1 < 1.0)) return 1.0;
  if (!(b1 > 0.0)) return kHiddenMax;
  const double twoSigma2 = (2.0 * rc + 1.0) / -std::log(b1);
  const double exponent = rc * rc / twoSigma2;
  if (exponent > std::log(kHiddenMax * (2.0 + exponent))) return kHiddenMax;
  const double peak = std::exp(exponent);
  const double inside = kPi * twoSigma2 * peak * -std::expm1(-exponent) - kPi * rc * rc;
  return std::min(kHiddenMax, std::max(1.0, inside / (kPi * rc * rc)));
}

// 1-D Gaussian of sigma, cut at 4 sigma, summing to one.
std::vector<double> GaussianKernel(double sigma) {
  const int32_t radius = static_cast<int32_t>(std::ceil(4.0 * sigma));
  std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
  double sum = 0;
  for (int32_t i = -radius; i <= radius; ++i) {
    const double v = std::exp(-static_cast<double>(i) * i / (2.0 * sigma * sigma));
    kernel[static_cast<size_t>(i + radius)] = v;
    sum += v;
  }
  for (double& v : kernel) v /= sum;
  return kernel;
}

// Separable blur, zero outside the picture; rows without light stay zero.
LinearImage Blur(const LinearImage& in, double sigma) {
  const std::vector<double> kernel = GaussianKernel(sigma);
  const int32_t radius = static_cast<int32_t>(kernel.size() / 2);
  const int32_t w = in.width, h = in.height;
  LinearImage across(w, h), out(w, h);
  for (int32_t y = 0; y < h; ++y) {
    const double* row = in.At(0, y);
    if (std::all_of(row, row + static_cast<size_t>(w) * 3, [](double v) { return v == 0.0; })) continue;
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t i = std::max(-radius, -x); i <= std::min(radius, w - 1 - x); ++i) {
        const double k = kernel[static_cast<size_t>(i + radius)];
        const double* src = in.At(x + i, y);
        double* dst = across.At(x, y);
        for (int c = 0; c < 3; ++c) dst[c] += k * src[c];
      }
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t i = std::max(-radius, -y); i <= std::min(radius, h - 1 - y); ++i) {
      const double k = kernel[static_cast<size_t>(i + radius)];
      const double* src = across.At(0, y + i);
      double* dst = out.At(0, y);
      for (size_t v = 0; v < static_cast<size_t>(w) * 3; ++v) dst[v] += k * src[v];
    }
  }
  return out;
}

// The next pyramid level: each pixel the sum of its (up to) four children
// over four, so a level holds the same energy per area.
LinearImage Halve(const LinearImage& in) {
  LinearImage out((in.width + 1) / 2, (in.height + 1) / 2);
  for (int32_t y = 0; y < in.height; ++y) {
    for (int32_t x = 0; x < in.width; ++x) {
      const double* src = in.At(x, y);
      double* dst = out.At(x / 2, y / 2);
      for (int c = 0; c < 3; ++c) dst[c] += 0.25 * src[c];
    }
  }
  return out;
}

// The bilinear taps of fine coordinate i on a level of spacing scale and n
// pixels: the two coarse indices and the second one's weight.
void Taps(int32_t i, int32_t scale, int32_t n, int32_t* a, int32_t* b, double* weight) {
  const double v = (i + 0.5) / scale - 0.5;
  const double base = std::floor(v);
  *weight = v - base;
  *a = std::min(n - 1, std::max(0, static_cast<int32_t>(base)));
  *b = std::min(n - 1, std::max(0, static_cast<int32_t>(base) + 1));
}

// Adds a level of spacing scale, bilinearly interpolated, to light.
void AddUpsampled(const LinearImage& level, int32_t scale, LinearImage* light) {
  if (scale == 1) {
    for (size_t v = 0; v < light->rgb.size(); ++v) light->rgb[v] += level.rgb[v];
    return;
  }
  for (int32_t y = 0; y < light->height; ++y) {
    int32_t ya, yb;
    double wy;
    Taps(y, scale, level.height, &ya, &yb, &wy);
    for (int32_t x = 0; x < light->width; ++x) {
      int32_t xa, xb;
      double wx;
      Taps(x, scale, level.width, &xa, &xb, &wx);
      const double* p00 = level.At(xa, ya);
      const double* p10 = level.At(xb, ya);
      const double* p01 = level.At(xa, yb);
      const double* p11 = level.At(xb, yb);
      double* dst = light->At(x, y);
      for (int c = 0; c < 3; ++c) {
        const double top = p00[c] + wx * (p10[c] - p00[c]);
        const double bottom = p01[c] + wx * (p11[c] - p01[c]);
        dst[c] += top + wy * (bottom - top);
      }
    }
  }
}

double ArmCross(double d, double sigma) {
  if (std::fabs(d) > 4.0 * sigma + 0.5) return 0.0;
  const double k = 1.0 / (std::sqrt(2.0) * sigma);
  return 0.5 * (std::erf((d + 0.5) * k) - std::erf((d - 0.5) * k));
}

}  // namespace

const std::array<double, 256>& DecodeSrgb8() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = SrgbToLinear(static_cast<double>(i) / 255.0);
    return t;
  }();
  return table;
}

uint8_t EncodeSrgb8(double linear) {
  if (!(linear > 0.0)) return 0;
  if (linear >= 1.0) return 255;
  return static_cast<uint8_t>(std::floor(LinearToSrgb(linear) * 255.0 + 0.5));
}

double Shoulder(double linear, double added) {
  const double headroom = 1.0 - linear;
  if (!(added > 0.0) || !(headroom > 0.0)) return linear;
  return linear - headroom * std::expm1(-added / headroom);
}

LinearImage DecodePicture(const uint8_t* rgba, int32_t width, int32_t height) {
  const auto& table = DecodeSrgb8();
  LinearImage out(width, height);
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) {
    for (size_t c = 0; c < 3; ++c) out.rgb[i * 3 + c] = table[rgba[i * 4 + c]];
  }
  return out;
}

std::vector<double> ClippingRamp(const uint8_t* rgba, int32_t width, int32_t height, double threshold) {
  const auto& table = DecodeSrgb8();
  const double start = std::min(table[254], SrgbToLinear(Clamp01(threshold)));
  std::vector<double> ramp(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < ramp.size(); ++i) {
    const uint8_t m = std::max(rgba[i * 4], std::max(rgba[i * 4 + 1], rgba[i * 4 + 2]));
    ramp[i] = Clamp01((table[m] - start) / (1.0 - start));
  }
  return ramp;
}

std::vector<Highlight> FindHighlights(const LinearImage& linear, const std::vector<double>* clippedRamp,
                                      const LensSettings& settings, LinearImage* emission) {
  const int32_t w = linear.width, h = linear.height;
  const double diagonal = Diagonal(w, h);
  const double t = SrgbToLinear(Clamp01(settings.threshold));
  *emission = LinearImage(w, h);

  // The visible excess of every pixel above the threshold, in its own hue,
  // and its patch (8-connected).
  std::vector<int32_t> parent(static_cast<size_t>(w) * static_cast<size_t>(h), -1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double* l = linear.At(x, y);
      const double m = Brightest(l);
      if (!(m > t)) continue;
      double* e = emission->At(x, y);
      for (int c = 0; c < 3; ++c) e[c] = std::max(0.0, l[c]) * (m - t) / m;
      const int32_t i = static_cast<int32_t>(Index(x, y, w));
      parent[static_cast<size_t>(i)] = i;
      const int32_t neighbours[4][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
      for (const auto& n : neighbours) {
        const int32_t nx = x + n[0], ny = y + n[1];
        if (nx < 0 || ny < 0 || nx >= w) continue;
        const int32_t j = static_cast<int32_t>(Index(nx, ny, w));
        if (parent[static_cast<size_t>(j)] >= 0) Join(parent, i, j);
      }
    }
  }

  // Labels in raster order of the patches' first pixels.
  std::vector<int32_t> label(parent.size(), -1);
  std::vector<Highlight> highlights;
  std::vector<PatchSums> sums;
  for (size_t i = 0; i < parent.size(); ++i) {
    if (parent[i] < 0) continue;
    const int32_t root = FindRoot(parent, static_cast<int32_t>(i));
    if (static_cast<size_t>(root) == i) {
      label[i] = static_cast<int32_t>(highlights.size());
      Highlight fresh;
      fresh.x0 = fresh.x1 = static_cast<int32_t>(i % static_cast<size_t>(w));
      fresh.y0 = fresh.y1 = static_cast<int32_t>(i / static_cast<size_t>(w));
      highlights.push_back(fresh);
      sums.emplace_back();
      sums.back().ox = fresh.x0;
      sums.back().oy = fresh.y0;
    } else {
      label[i] = label[static_cast<size_t>(root)];
    }
  }
  parent.clear();
  parent.shrink_to_fit();

  // First pass: size, clipping, shape and the rim's colour.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = Index(x, y, w);
      if (label[i] < 0) continue;
      Highlight& hl = highlights[static_cast<size_t>(label[i])];
      PatchSums& s = sums[static_cast<size_t>(label[i])];
      const double ramp = clippedRamp ? (*clippedRamp)[i] : 0.0;
      ++hl.area;
      hl.clipped += ramp;
      s.clippedPixels += ramp > 0.0;
      hl.x0 = std::min(hl.x0, x);
      hl.x1 = std::max(hl.x1, x);
      hl.y1 = std::max(hl.y1, y);
      const double fx = x - s.ox, fy = y - s.oy;  // near the patch: small sums
      s.sx += x;
      s.sy += y;
      s.sxx += fx * fx;
      s.sxy += fx * fy;
      s.syy += fy * fy;
      // The rim: the patch's unclipped pixels and the pixels around it,
      // weighted by their brightness squared.
      const auto addRim = [&](const double* l, double weight) {
        const double m = Brightest(l);
        const double wgt = weight * m * m;
        for (int c = 0; c < 3; ++c) s.rim[c] += wgt * l[c];
        s.rimWeight += wgt;
        ++s.rimCount;
      };
      if (ramp < 1.0) addRim(linear.At(x, y), 1.0 - ramp);
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          if (label[Index(nx, ny, w)] < 0) addRim(linear.At(nx, ny), 1.0);
        }
      }
    }
  }

  // Each patch's hidden gain and colour, and its star weight.
  for (size_t k = 0; k < highlights.size(); ++k) {
    Highlight& hl = highlights[k];
    const PatchSums& s = sums[k];
    const double n = static_cast<double>(hl.area);
    const double rimMax = std::max(s.rim[0], std::max(s.rim[1], s.rim[2]));
    if (rimMax > 0.0 && s.rimCount > 0) {
      // A dark rim says little about the colour: towards white.
      const double confidence = Clamp01(s.rimWeight / static_cast<double>(s.rimCount) / 0.05);
      for (int c = 0; c < 3; ++c) hl.colour[c] = 1.0 - confidence * (1.0 - s.rim[c] / rimMax);
    }
    const double radius = std::sqrt(n / kPi);
    if (clippedRamp && hl.clipped > 0.0) {
      // The patch's geometry from every pixel on the ramp, its energy from
      // the ramp itself: a light coming into clipping is a growing amount
      // of the same light.
      const double rc = std::max(0.5, std::sqrt(static_cast<double>(s.clippedPixels) / kPi));
      const double fit = rc <= 0.05 * diagonal ? FalloffGain(Falloff(linear, s.sx / n, s.sy / n, rc)[0], rc) : 1.0;
      const double size = rc / std::max(kHiddenPixels, kHiddenRadius * diagonal);
      hl.gain = std::exp2(settings.exposure) * fit / (1.0 + size * size);
    }
    const double mx = s.sx / n - s.ox, my = s.sy / n - s.oy;
    const double vxx = s.sxx / n - mx * mx + 1.0 / 12.0;
    const double vyy = s.syy / n - my * my + 1.0 / 12.0;
    const double vxy = s.sxy / n - mx * my;
    const double mean = 0.5 * (vxx + vyy);
    const double spread = std::sqrt(0.25 * (vxx - vyy) * (vxx - vyy) + vxy * vxy);
    const double major = mean + spread, minor = std::max(1e-12, mean - spread);
    const double ratio = std::sqrt(major / minor);
    const double fill = n / (4.0 * kPi * std::sqrt(major * minor));
    const double compact = std::max(kCompactPixels, kCompactRadius * diagonal);
    hl.compactness = (1.0 - Smoothstep(compact, 2.0 * compact, radius)) *
                     (1.0 - Smoothstep(2.5, 5.0, ratio)) * Smoothstep(0.4, 0.7, fill);
  }

  // Second pass: the hidden energy, and the sums of the emission.
  std::vector<double> weight(highlights.size(), 0.0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = Index(x, y, w);
      if (label[i] < 0) continue;
      const size_t k = static_cast<size_t>(label[i]);
      Highlight& hl = highlights[k];
      double* e = emission->At(x, y);
      const double ramp = clippedRamp ? (*clippedRamp)[i] : 0.0;
      for (int c = 0; c < 3; ++c) {
        e[c] += ramp * hl.gain * hl.colour[c];
        hl.energy[c] += e[c];
      }
      const double we = (e[0] + e[1] + e[2]) / 3.0;
      hl.cx += we * x;
      hl.cy += we * y;
      weight[k] += we;
    }
  }
  for (size_t k = 0; k < highlights.size(); ++k) {
    Highlight& hl = highlights[k];
    if (weight[k] > 0.0) {
      hl.cx /= weight[k];
      hl.cy /= weight[k];
    } else {
      hl.cx = sums[k].sx / static_cast<double>(hl.area);
      hl.cy = sums[k].sy / static_cast<double>(hl.area);
    }
  }
  return highlights;
}

std::array<double, kBloomTerms> BloomSigmas(double sizePixels) {
  std::array<double, kBloomTerms> sigmas{};
  for (int k = 0; k < kBloomTerms; ++k) sigmas[static_cast<size_t>(k)] = sizePixels * std::exp2(k - (kBloomTerms - 1));
  return sigmas;
}

void AddBloom(const LinearImage& emission, double share, double sizePixels, LinearImage* light) {
  if (!(share > 0.0) || !(sizePixels > 0.0)) return;
  // The pyramid: level l has spacing 2^l.
  std::vector<LinearImage> levels;
  std::vector<LinearImage> sums;
  for (const double sigma : BloomSigmas(sizePixels)) {
    int level = 0;
    if (sigma >= 4.0) level = std::min(24, static_cast<int>(std::floor(std::log2(sigma / 2.0))));
    while (static_cast<int>(levels.size()) <= level) {
      levels.push_back(levels.empty() ? emission : Halve(levels.back()));
      sums.emplace_back(levels.back().width, levels.back().height);
    }
    // What the halving (a box of 2^l) and the interpolation (a tent of
    // half-width 2^l) blur already, taken off the sigma.
    const double scale = std::exp2(level);
    const double done = level == 0 ? 0.0 : (scale * scale - 1.0) / 12.0 + scale * scale / 6.0;
    const double coarse = std::sqrt(std::max(0.0, sigma * sigma - done)) / scale;
    const LinearImage& here = levels[static_cast<size_t>(level)];
    LinearImage& sum = sums[static_cast<size_t>(level)];
    if (coarse < 0.25) {  // narrower than a pixel: the light stays where it is
      for (size_t v = 0; v < sum.rgb.size(); ++v) sum.rgb[v] += share / kBloomTerms * here.rgb[v];
    } else {
      const LinearImage blurred = Blur(here, coarse);
      for (size_t v = 0; v < sum.rgb.size(); ++v) sum.rgb[v] += share / kBloomTerms * blurred.rgb[v];
    }
  }
  for (size_t level = 0; level < sums.size(); ++level) {
    AddUpsampled(sums[level], int32_t{1} << level, light);
  }
}

std::vector<double> SpikeAngles(const LensSettings& settings) {
  const double first = settings.angleDegrees * kPi / 180.0;
  std::vector<double> angles;
  if (settings.blades > 0) {
    const int32_t n = settings.blades;
    // Each blade's straight edge diffracts into two opposite spikes; with
    // an even count they fall on each other.
    const int32_t spikes = n % 2 == 1 ? 2 * n : n;
    for (int32_t k = 0; k < spikes; ++k) angles.push_back(first + 2.0 * kPi * k / spikes);
  } else {
    for (int32_t k = 0; k < std::max(1, settings.arms); ++k) angles.push_back(first + 2.0 * kPi * k / std::max(1, settings.arms));
  }
  return angles;
}

void AddStar(const Highlight& highlight, const LensSettings& settings, double diagonal, LinearImage* light) {
  if (!(settings.star > 0.0) || !(highlight.compactness > 0.0)) return;
  const double base = settings.starLengthPixels > 0.0 ? settings.starLengthPixels : settings.starLength * diagonal;
  const double reference = kPi * std::pow(kStarReferenceRadius * diagonal, 2.0) * kHiddenWhite;
  const double energy = (highlight.energy[0] + highlight.energy[1] + highlight.energy[2]) / 3.0;
  const double length = base * std::min(3.0, std::sqrt(energy / reference));
  if (!(length > 0.0)) return;
  const std::vector<double> angles = SpikeAngles(settings);
  const double sigma = std::max(0.3, settings.softness);
  const double dispersion = Clamp01(settings.dispersion);
  double lengths[3], amplitude[3];
  double longest = 0;
  for (int c = 0; c < 3; ++c) {
    lengths[c] = length * (1.0 + dispersion * (kWavelengthRatio[c] - 1.0));
    longest = std::max(longest, lengths[c]);
    // An arm's taper (1 - s/len)^2 holds len / 3.
    amplitude[c] = settings.star * highlight.compactness * highlight.energy[c] /
                   static_cast<double>(angles.size()) / (lengths[c] / 3.0);
  }
  const double reach = 4.0 * sigma + 1.5;
  for (const double angle : angles) {
    const double ux = std::cos(angle), uy = -std::sin(angle);  // rows go down
    const double nx = -uy, ny = ux;
    const double ex = highlight.cx + longest * ux, ey = highlight.cy + longest * uy;
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(std::min(highlight.cx, ex) - reach)));
    const int32_t x1 = std::min(light->width - 1, static_cast<int32_t>(std::ceil(std::max(highlight.cx, ex) + reach)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(std::min(highlight.cy, ey) - reach)));
    const int32_t y1 = std::min(light->height - 1, static_cast<int32_t>(std::ceil(std::max(highlight.cy, ey) + reach)));
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const double dx = x - highlight.cx, dy = y - highlight.cy;
        const double s = dx * ux + dy * uy;
        if (s <= -0.5 || s >= longest) continue;
        const double cross = ArmCross(dx * nx + dy * ny, sigma);
        if (cross == 0.0) continue;
        const double along = std::min(1.0, s + 0.5);
        double* dst = light->At(x, y);
        for (int c = 0; c < 3; ++c) {
          const double u = std::max(0.0, s) / lengths[c];
          if (u < 1.0) dst[c] += amplitude[c] * along * (1.0 - u) * (1.0 - u) * cross;
        }
      }
    }
  }
}

LinearImage MakeLight(const LinearImage& emission, const std::vector<Highlight>& highlights,
                      const LensSettings& settings) {
  LinearImage light(emission.width, emission.height);
  const double diagonal = Diagonal(emission.width, emission.height);
  const double size = settings.bloomSizePixels > 0.0 ? settings.bloomSizePixels : settings.bloomSize * diagonal;
  AddBloom(emission, settings.bloom, size, &light);
  for (const Highlight& hl : highlights) AddStar(hl, settings, diagonal, &light);
  return light;
}

void RenderLensReference(const uint8_t* in, uint8_t* out, int32_t width, int32_t height,
                         const LensSettings& settings) {
  const LinearImage linear = DecodePicture(in, width, height);
  const std::vector<double> ramp = ClippingRamp(in, width, height, settings.threshold);
  LinearImage emission;
  const std::vector<Highlight> highlights = FindHighlights(linear, &ramp, settings, &emission);
  const LinearImage light = MakeLight(emission, highlights, settings);
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) {
    const double* d = &light.rgb[i * 3];
    const uint8_t alpha = in[i * 4 + 3];
    if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) {
      if (out != in) {
        for (size_t c = 0; c < 4; ++c) out[i * 4 + c] = in[i * 4 + c];
      }
      continue;
    }
    for (size_t c = 0; c < 3; ++c) out[i * 4 + c] = EncodeSrgb8(Shoulder(linear.rgb[i * 3 + c], d[c]));
    out[i * 4 + 3] = alpha;
  }
}

LinearImage RenderLensLinear(const LinearImage& in, const LensSettings& settings) {
  LinearImage emission;
  const std::vector<Highlight> highlights = FindHighlights(in, nullptr, settings, &emission);
  LinearImage out = MakeLight(emission, highlights, settings);
  for (size_t v = 0; v < out.rgb.size(); ++v) out.rgb[v] += in.rgb[v];
  return out;
}

}  // namespace velune::lens
