// The lens look's plain reference: the algorithm of lens_look.h as it
// reads, in double precision, on one thread, in raster order.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "filters/lens/lens_internal.h"
#include "filters/lens/lens_look.h"
#include "framework/worker_team.h"
#include "framework/zeroed_vector.h"

namespace velune::lens {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Wavelengths of the three channels against green's (610, 550, 465 nm).
constexpr double kWavelengthRatio[3] = {610.0 / 550.0, 1.0, 465.0 / 550.0};

double SrgbToLinear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double Smoothstep(double edge0, double edge1, double x) {
  const double t = Clamp01((x - edge0) / (edge1 - edge0));
  return t * t * (3.0 - 2.0 * t);
}
using internal::Diagonal;
size_t Index(int32_t x, int32_t y, int32_t width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}
double Brightest(const double* c) { return std::max(c[0], std::max(c[1], c[2])); }

// The patches' forest: parent[i] is the parent's index plus one, 0 for a
// pixel that emits nothing (so that the dark parts of a picture stay the
// system's zero pages).
int32_t FindRoot(ZeroedVector<int32_t>& parent, int32_t i) {
  while (parent[static_cast<size_t>(i)] - 1 != i) {
    const size_t at = static_cast<size_t>(i);
    parent[at] = parent[static_cast<size_t>(parent[at] - 1)];
    i = parent[at] - 1;
  }
  return i;
}
// The root of a patch is its first pixel in raster order.
void Join(ZeroedVector<int32_t>& parent, int32_t a, int32_t b) {
  const int32_t ra = FindRoot(parent, a);
  const int32_t rb = FindRoot(parent, b);
  if (ra < rb) parent[static_cast<size_t>(rb)] = ra + 1;
  if (rb < ra) parent[static_cast<size_t>(ra)] = rb + 1;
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
std::array<double, 2> Falloff(const internal::PixelSource& source, double cx, double cy, double rc) {
  const double edges[4] = {rc + 0.5, rc + 1.5, rc + 2.5, rc + 3.5};
  const double outer = rc + 5.5;
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(cx - outer)));
  const int32_t x1 = std::min(source.width() - 1, static_cast<int32_t>(std::ceil(cx + outer)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(cy - outer)));
  const int32_t y1 = std::min(source.height() - 1, static_cast<int32_t>(std::ceil(cy + outer)));
  double sum[3] = {0, 0, 0};
  int64_t count[3] = {0, 0, 0};
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const double dist = std::hypot(x - cx, y - cy);
      const int ring = dist <= edges[0] || dist > outer ? -1 : dist <= edges[1] ? 0 : dist <= edges[2] ? 1 : dist > edges[3] ? 2 : -1;
      if (ring < 0) continue;
      double l[3];
      source.Linear(x, y, l);
      sum[ring] += Brightest(l);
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

bool RowLit(const LinearImage& image, int32_t y) {
  const double* row = image.At(0, y);
  return std::any_of(row, row + static_cast<size_t>(image.width) * 3, [](double v) { return v != 0.0; });
}

// Separable blur, zero outside the picture. lit: which rows of in may hold
// light (*outLit: of the result); the others are skipped, since adding
// zeros changes nothing.
LinearImage Blur(const LinearImage& in, const std::vector<uint8_t>& lit, double sigma, std::vector<uint8_t>* outLit,
                 WorkerTeam* team) {
  const std::vector<double> kernel = GaussianKernel(sigma);
  const int32_t radius = static_cast<int32_t>(kernel.size() / 2);
  const int32_t w = in.width, h = in.height;
  LinearImage across(w, h), out(w, h);
  outLit->assign(static_cast<size_t>(h), 0);
  auto horizontal = [&](int32_t rowBegin, int32_t rowEnd) {
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
      if (!lit[static_cast<size_t>(y)]) continue;
      for (int32_t x = 0; x < w; ++x) {
        double* dst = across.At(x, y);
        for (int32_t i = std::max(-radius, -x); i <= std::min(radius, w - 1 - x); ++i) {
          const double k = kernel[static_cast<size_t>(i + radius)];
          const double* src = in.At(x + i, y);
          for (int c = 0; c < 3; ++c) dst[c] += k * src[c];
        }
      }
    }
  };
  internal::ForRowsOf(team, h, 16, horizontal);
  auto vertical = [&](int32_t rowBegin, int32_t rowEnd) {
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
      double* dst = out.At(0, y);
      for (int32_t i = std::max(-radius, -y); i <= std::min(radius, h - 1 - y); ++i) {
        if (!lit[static_cast<size_t>(y + i)]) continue;
        (*outLit)[static_cast<size_t>(y)] = 1;
        const double k = kernel[static_cast<size_t>(i + radius)];
        const double* src = across.At(0, y + i);
        for (size_t v = 0; v < static_cast<size_t>(w) * 3; ++v) dst[v] += k * src[v];
      }
    }
  };
  internal::ForRowsOf(team, h, 16, vertical);
  return out;
}

// The next pyramid level: each pixel the sum of its (up to) four children
// over four, so a level holds the same energy per area. lit: which rows of
// in hold light; the output rows of two dark rows stay zero, and *outLit
// says which output rows may hold light.
LinearImage Halve(const LinearImage& in, const std::vector<uint8_t>& lit, std::vector<uint8_t>* outLit, WorkerTeam* team) {
  LinearImage out((in.width + 1) / 2, (in.height + 1) / 2);
  outLit->assign(static_cast<size_t>(out.height), 0);
  auto rows = [&](int32_t rowBegin, int32_t rowEnd) {
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
      const bool any = lit[static_cast<size_t>(2 * y)] || (2 * y + 1 < in.height && lit[static_cast<size_t>(2 * y + 1)]);
      (*outLit)[static_cast<size_t>(y)] = any;
      if (!any) continue;
      for (int32_t x = 0; x < out.width; ++x) {
        double* dst = out.At(x, y);
        for (int32_t dy = 0; dy < 2 && 2 * y + dy < in.height; ++dy) {
          for (int32_t dx = 0; dx < 2 && 2 * x + dx < in.width; ++dx) {
            const double* src = in.At(2 * x + dx, 2 * y + dy);
            for (int c = 0; c < 3; ++c) dst[c] += 0.25 * src[c];
          }
        }
      }
    }
  };
  internal::ForRowsOf(team, out.height, 16, rows);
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

// The level whose half-level interval holds the value: the nearest level
// in sRGB, found as the count of the 255 boundaries (in linear light) at or
// below it, the count started from a table of 65536 steps of linear light.
uint8_t EncodeSrgb8(double linear) {
  constexpr size_t kSteps = 65536;
  struct Tables {
    std::array<double, 255> bounds;
    std::array<uint8_t, kSteps + 1> below;  // the boundaries below each step's start
  };
  static const Tables tables = [] {
    Tables t{};
    for (size_t k = 0; k < t.bounds.size(); ++k) t.bounds[k] = SrgbToLinear((static_cast<double>(k) + 0.5) / 255.0);
    for (size_t i = 0; i <= kSteps; ++i) {
      const double start = static_cast<double>(i) / kSteps;
      t.below[i] = static_cast<uint8_t>(std::lower_bound(t.bounds.begin(), t.bounds.end(), start) - t.bounds.begin());
    }
    return t;
  }();
  if (!(linear > 0.0)) return 0;
  if (linear >= 1.0) return 255;
  size_t level = tables.below[static_cast<size_t>(linear * kSteps)];
  while (level < tables.bounds.size() && tables.bounds[level] <= linear) ++level;
  return static_cast<uint8_t>(level);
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
  const std::array<double, 256> table = internal::RampTable(threshold);
  std::vector<double> ramp(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = table[std::max(rgba[i * 4], std::max(rgba[i * 4 + 1], rgba[i * 4 + 2]))];
  }
  return ramp;
}

namespace internal {

void LinearSource::Linear(int32_t x, int32_t y, double* rgb) const {
  const double* l = image_.At(x, y);
  for (int c = 0; c < 3; ++c) rgb[c] = l[c];
}
double LinearSource::Brightest(int32_t x, int32_t y) const {
  const double* l = image_.At(x, y);
  return std::max(l[0], std::max(l[1], l[2]));
}
double LinearSource::RowBrightest(int32_t y) const {
  const double* row = image_.At(0, y);
  return image_.width == 0 ? 0.0 : *std::max_element(row, row + static_cast<size_t>(image_.width) * 3);
}
double LinearSource::Ramp(int32_t x, int32_t y) const {
  return ramp_ ? (*ramp_)[Index(x, y, image_.width)] : 0.0;
}

Srgb8Source::Srgb8Source(const uint8_t* rgba, int32_t width, int32_t height, double threshold)
    : PixelSource(width, height), rgba_(rgba), ramp_(RampTable(threshold)) {}
void Srgb8Source::Linear(int32_t x, int32_t y, double* rgb) const {
  const auto& table = DecodeSrgb8();
  const uint8_t* p = rgba_ + Index(x, y, width()) * 4;
  for (size_t c = 0; c < 3; ++c) rgb[c] = table[p[c]];
}
double Srgb8Source::Brightest(int32_t x, int32_t y) const {
  const uint8_t* p = rgba_ + Index(x, y, width()) * 4;
  return DecodeSrgb8()[std::max(p[0], std::max(p[1], p[2]))];  // the table rises
}
double Srgb8Source::RowBrightest(int32_t y) const {
  const uint8_t* row = rgba_ + Index(0, y, width()) * 4;
  uint8_t most = 0;
  for (size_t i = 0; i < static_cast<size_t>(width()) * 4; i += 4) {
    most = std::max(most, std::max(row[i], std::max(row[i + 1], row[i + 2])));
  }
  return DecodeSrgb8()[most];
}
double Srgb8Source::Ramp(int32_t x, int32_t y) const {
  const uint8_t* p = rgba_ + Index(x, y, width()) * 4;
  return ramp_[std::max(p[0], std::max(p[1], p[2]))];
}

std::array<double, 256> RampTable(double threshold) {
  const auto& table = DecodeSrgb8();
  const double start = std::min(table[254], SrgbToLinear(Clamp01(threshold)));
  std::array<double, 256> ramp{};
  for (size_t m = 0; m < ramp.size(); ++m) ramp[m] = Clamp01((table[m] - start) / (1.0 - start));
  return ramp;
}

std::vector<Highlight> FindHighlightsIn(const PixelSource& source, const LensSettings& settings, LinearImage* emission) {
  const int32_t w = source.width(), h = source.height();
  const double diagonal = Diagonal(w, h);
  const double t = SrgbToLinear(Clamp01(settings.threshold));
  *emission = LinearImage(w, h);

  // The visible excess of every pixel above the threshold, in its own hue,
  // and its patch (8-connected).
  ZeroedVector<int32_t> parent(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) {
    if (!(source.RowBrightest(y) > t)) continue;
    for (int32_t x = 0; x < w; ++x) {
      double l[3];
      if (!(source.Brightest(x, y) > t)) continue;
      source.Linear(x, y, l);
      const double m = Brightest(l);
      double* e = emission->At(x, y);
      for (int c = 0; c < 3; ++c) e[c] = std::max(0.0, l[c]) * (m - t) / m;
      const int32_t i = static_cast<int32_t>(Index(x, y, w));
      parent[static_cast<size_t>(i)] = i + 1;
      const int32_t neighbours[4][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
      for (const auto& n : neighbours) {
        const int32_t nx = x + n[0], ny = y + n[1];
        if (nx < 0 || ny < 0 || nx >= w) continue;
        const int32_t j = static_cast<int32_t>(Index(nx, ny, w));
        if (parent[static_cast<size_t>(j)] > 0) Join(parent, i, j);
      }
    }
  }

  // Labels (plus one; 0: none) in raster order of the patches' first pixels.
  ZeroedVector<int32_t> label(parent.size());
  std::vector<Highlight> highlights;
  std::vector<PatchSums> sums;
  for (size_t i = 0; i < parent.size(); ++i) {
    if (parent[i] == 0) continue;
    const int32_t root = FindRoot(parent, static_cast<int32_t>(i));
    if (static_cast<size_t>(root) == i) {
      label[i] = static_cast<int32_t>(highlights.size()) + 1;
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
      if (label[i] == 0) continue;
      Highlight& hl = highlights[static_cast<size_t>(label[i] - 1)];
      PatchSums& s = sums[static_cast<size_t>(label[i] - 1)];
      const double ramp = source.Ramp(x, y);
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
      double l[3];
      if (ramp < 1.0) {
        source.Linear(x, y, l);
        addRim(l, 1.0 - ramp);
      }
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          if (label[Index(nx, ny, w)] == 0) {
            source.Linear(nx, ny, l);
            addRim(l, 1.0);
          }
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
    if (source.Clipped() && hl.clipped > 0.0) {
      // The patch's geometry from every pixel on the ramp, its energy from
      // the ramp itself: a light coming into clipping is a growing amount
      // of the same light.
      const double rc = std::max(0.5, std::sqrt(static_cast<double>(s.clippedPixels) / kPi));
      const double fit = rc <= 0.05 * diagonal ? FalloffGain(Falloff(source, s.sx / n, s.sy / n, rc)[0], rc) : 1.0;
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
      if (label[i] == 0) continue;
      const size_t k = static_cast<size_t>(label[i] - 1);
      Highlight& hl = highlights[k];
      double* e = emission->At(x, y);
      const double ramp = source.Ramp(x, y);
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

}  // namespace internal

std::vector<Highlight> FindHighlights(const LinearImage& linear, const std::vector<double>* clippedRamp,
                                      const LensSettings& settings, LinearImage* emission) {
  return internal::FindHighlightsIn(internal::LinearSource(linear, clippedRamp), settings, emission);
}

std::array<double, kBloomTerms> BloomSigmas(double sizePixels) {
  std::array<double, kBloomTerms> sigmas{};
  for (int k = 0; k < kBloomTerms; ++k) sigmas[static_cast<size_t>(k)] = sizePixels * std::exp2(k - (kBloomTerms - 1));
  return sigmas;
}

namespace internal {

double Diagonal(int32_t width, int32_t height) {
  return std::sqrt(static_cast<double>(width) * width + static_cast<double>(height) * height);
}

void ForRows(WorkerTeam* team, int32_t rows, int32_t bandRows, void (*body)(void*, int32_t, int32_t), void* context) {
  if (team == nullptr || rows <= bandRows) {
    body(context, 0, rows);
    return;
  }
  const int32_t bands = (rows + bandRows - 1) / bandRows;
  team->Run(bands, [&](int32_t band) { body(context, band * bandRows, std::min(rows, (band + 1) * bandRows)); });
}

BloomLevels MakeBloomLevels(const LinearImage& emission, const std::vector<uint8_t>* emissionLit, double share,
                            double sizePixels, WorkerTeam* team) {
  BloomLevels out;
  if (!(share > 0.0) || !(sizePixels > 0.0)) return out;
  // The pyramid: level l has spacing 2^l; level 0 is the emission itself.
  std::vector<LinearImage> levels;
  std::vector<std::vector<uint8_t>> levelLit(1);
  if (emissionLit) {
    levelLit[0] = *emissionLit;
  } else {
    levelLit[0].resize(static_cast<size_t>(emission.height));
    for (int32_t y = 0; y < emission.height; ++y) levelLit[0][static_cast<size_t>(y)] = RowLit(emission, y);
  }
  std::vector<std::vector<uint8_t>> sumLit;
  const auto level = [&](size_t l) -> const LinearImage& { return l == 0 ? emission : levels[l - 1]; };
  for (const double sigma : BloomSigmas(sizePixels)) {
    size_t at = 0;
    if (sigma >= 2.0) at = static_cast<size_t>(std::min(24.0, std::floor(std::log2(sigma))));
    while (out.sums.size() <= at) {
      if (!out.sums.empty()) {
        levelLit.emplace_back();
        levels.push_back(Halve(level(out.sums.size() - 1), levelLit[out.sums.size() - 1], &levelLit.back(), team));
      }
      out.sums.emplace_back(level(out.sums.size()).width, level(out.sums.size()).height);
      sumLit.emplace_back(static_cast<size_t>(out.sums.back().height), 0);
    }
    // What the halving (a box of 2^l) and the interpolation (a tent of
    // half-width 2^l) blur already, taken off the sigma.
    const double scale = std::exp2(static_cast<double>(at));
    const double done = at == 0 ? 0.0 : (scale * scale - 1.0) / 12.0 + scale * scale / 6.0;
    const double coarse = std::sqrt(std::max(0.0, sigma * sigma - done)) / scale;
    LinearImage& sum = out.sums[at];
    // Narrower than a pixel: the light stays where it is.
    std::vector<uint8_t> blurredLit;
    const LinearImage blurred = coarse < 0.25 ? LinearImage() : Blur(level(at), levelLit[at], coarse, &blurredLit, team);
    const LinearImage& term = coarse < 0.25 ? level(at) : blurred;
    const std::vector<uint8_t>& termLit = coarse < 0.25 ? levelLit[at] : blurredLit;
    auto rows = [&](int32_t rowBegin, int32_t rowEnd) {
      for (int32_t y = rowBegin; y < rowEnd; ++y) {
        if (!termLit[static_cast<size_t>(y)]) continue;
        sumLit[at][static_cast<size_t>(y)] = 1;
        const size_t begin = static_cast<size_t>(y) * static_cast<size_t>(sum.width) * 3;
        for (size_t v = begin; v < begin + static_cast<size_t>(sum.width) * 3; ++v) {
          sum.rgb[v] += share / kBloomTerms * term.rgb[v];
        }
      }
    };
    ForRowsOf(team, sum.height, 64, rows);
  }
  for (size_t l = 0; l < out.sums.size(); ++l) {
    const LinearImage& sum = out.sums[l];
    BloomLevels::Tap* taps = &out.xTaps.emplace_back(static_cast<size_t>(emission.width))[0];
    for (int32_t x = 0; x < emission.width; ++x) {
      Taps(x, int32_t{1} << l, sum.width, &taps[x].a, &taps[x].b, &taps[x].weight);
    }
    out.rowLit.push_back(std::move(sumLit[l]));
  }
  return out;
}

void AddLevelRows(const BloomLevels& levels, size_t level, int32_t width, int32_t rowBegin, int32_t rowEnd, double* band) {
  const LinearImage& sum = levels.sums[level];
  const std::vector<uint8_t>& lit = levels.rowLit[level];
  const int32_t scale = int32_t{1} << level;
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    double* row = band + static_cast<size_t>(y - rowBegin) * static_cast<size_t>(width) * 3;
    if (scale == 1) {
      if (!lit[static_cast<size_t>(y)]) continue;
      const double* src = sum.At(0, y);
      for (size_t v = 0; v < static_cast<size_t>(width) * 3; ++v) row[v] += src[v];
      continue;
    }
    int32_t ya, yb;
    double wy;
    Taps(y, scale, sum.height, &ya, &yb, &wy);
    if (!lit[static_cast<size_t>(ya)] && !lit[static_cast<size_t>(yb)]) continue;  // adds zeros only
    const BloomLevels::Tap* taps = levels.xTaps[level].data();
    for (int32_t x = 0; x < width; ++x) {
      const double wx = taps[x].weight;
      const double* p00 = sum.At(taps[x].a, ya);
      const double* p10 = sum.At(taps[x].b, ya);
      const double* p01 = sum.At(taps[x].a, yb);
      const double* p11 = sum.At(taps[x].b, yb);
      double* dst = row + static_cast<size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        const double top = p00[c] + wx * (p10[c] - p00[c]);
        const double bottom = p01[c] + wx * (p11[c] - p01[c]);
        dst[c] += top + wy * (bottom - top);
      }
    }
  }
}

void AddStarRows(const Highlight& highlight, const LensSettings& settings, double diagonal, int32_t width,
                 int32_t height, int32_t rowBegin, int32_t rowEnd, double* band) {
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
    const int32_t x1 = std::min(width - 1, static_cast<int32_t>(std::ceil(std::max(highlight.cx, ex) + reach)));
    const int32_t y0 = std::max(rowBegin, static_cast<int32_t>(std::floor(std::min(highlight.cy, ey) - reach)));
    const int32_t y1 = std::min({height - 1, rowEnd - 1, static_cast<int32_t>(std::ceil(std::max(highlight.cy, ey) + reach))});
    const double across = 4.0 * sigma + 0.5;  // ArmCross is zero beyond
    for (int32_t y = y0; y <= y1; ++y) {
      double* row = band + static_cast<size_t>(y - rowBegin) * static_cast<size_t>(width) * 3;
      // The columns of this row within reach across the arm (a pixel wider
      // on each side: the others add nothing).
      int32_t xa = x0, xb = x1;
      if (std::fabs(nx) > 1e-6) {
        const double dyn = (y - highlight.cy) * ny;
        const double p = highlight.cx + (-across - dyn) / nx, q = highlight.cx + (across - dyn) / nx;
        xa = std::max(x0, static_cast<int32_t>(std::max(-1.0, std::floor(std::min(p, q)) - 1.0)));
        xb = std::min(x1, static_cast<int32_t>(std::min(static_cast<double>(width), std::ceil(std::max(p, q)) + 1.0)));
      }
      for (int32_t x = xa; x <= xb; ++x) {
        const double dx = x - highlight.cx, dy = y - highlight.cy;
        const double s = dx * ux + dy * uy;
        if (s <= -0.5 || s >= longest) continue;
        const double cross = ArmCross(dx * nx + dy * ny, sigma);
        if (cross == 0.0) continue;
        const double along = std::min(1.0, s + 0.5);
        double* dst = row + static_cast<size_t>(x) * 3;
        for (int c = 0; c < 3; ++c) {
          const double u = std::max(0.0, s) / lengths[c];
          if (u < 1.0) dst[c] += amplitude[c] * along * (1.0 - u) * (1.0 - u) * cross;
        }
      }
    }
  }
}

void EncodePixel(const uint8_t* in, const double* added, uint8_t* out) {
  if (added[0] == 0.0 && added[1] == 0.0 && added[2] == 0.0) {
    if (out != in) {
      for (size_t c = 0; c < 4; ++c) out[c] = in[c];
    }
    return;
  }
  const auto& table = DecodeSrgb8();
  for (size_t c = 0; c < 3; ++c) out[c] = EncodeSrgb8(Shoulder(table[in[c]], added[c]));
  out[3] = in[3];
}

}  // namespace internal

void AddBloom(const LinearImage& emission, double share, double sizePixels, LinearImage* light) {
  const internal::BloomLevels levels = internal::MakeBloomLevels(emission, nullptr, share, sizePixels, nullptr);
  for (size_t level = 0; level < levels.sums.size(); ++level) {
    internal::AddLevelRows(levels, level, light->width, 0, light->height, light->rgb.data());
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
    const int32_t arms = std::max(1, settings.arms);
    for (int32_t k = 0; k < arms; ++k) angles.push_back(first + 2.0 * kPi * k / arms);
  }
  return angles;
}

void AddStar(const Highlight& highlight, const LensSettings& settings, double diagonal, LinearImage* light) {
  internal::AddStarRows(highlight, settings, diagonal, light->width, light->height, 0, light->height, light->rgb.data());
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
    internal::EncodePixel(in + i * 4, &light.rgb[i * 3], out + i * 4);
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
