// The lens look's core (filters/lens/): the bloom conserves energy and has
// the mixture's width, the light keeps its colour, pixels the light does not
// reach keep their bytes, a highlight's centroid is found to a tenth of a
// pixel, surfaces get no star, a one-pixel move moves the star one pixel, a
// light crossing the threshold fades in, renders are repeatable, and the
// fast renderer gives the reference's bytes exactly at any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "filters/lens/lens_look.h"

namespace velune::lens {
namespace {

struct Picture {
  int32_t width, height;
  std::vector<uint8_t> rgba;
  Picture(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) : width(w), height(h), rgba(static_cast<size_t>(w * h) * 4) {
    for (size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = r;
      rgba[i + 1] = g;
      rgba[i + 2] = b;
      rgba[i + 3] = 255;
    }
  }
  uint8_t* At(int32_t x, int32_t y) { return &rgba[static_cast<size_t>(y * width + x) * 4]; }
  const uint8_t* At(int32_t x, int32_t y) const { return &rgba[static_cast<size_t>(y * width + x) * 4]; }
  void Set(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = At(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  // A disc of radius r at (cx, cy), each pixel covered or not.
  void Disc(double cx, double cy, double r, uint8_t r8, uint8_t g8, uint8_t b8) {
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (std::hypot(x - cx, y - cy) <= r) Set(x, y, r8, g8, b8);
  }
  Picture Rendered(const LensSettings& settings) const {
    Picture out = *this;
    RenderLensReference(rgba.data(), out.rgba.data(), width, height, settings);
    return out;
  }
};

LensSettings StarOnly() {
  LensSettings s;
  s.bloom = 0.0;
  s.star = 1.0;
  s.starLengthPixels = 20.0;
  return s;
}

double Sum(const LinearImage& image, int c) {
  double sum = 0;
  for (size_t i = static_cast<size_t>(c); i < image.rgb.size(); i += 3) sum += image.rgb[i];
  return sum;
}

// Linear pictures: the light added is the emission times the share, for
// sizes on the full-resolution level and on coarse levels, and the bloom's
// second moment is the mixture's (what the pyramid blurs is taken off).
TEST(LensBloom, ConservesEnergyWithTheMixturesWidth) {
  for (const double size : {2.0, 6.0, 24.0, 40.0}) {
    LinearImage in(401, 401);
    double* light = in.At(200, 200);
    light[0] = 40.0, light[1] = 20.0, light[2] = 10.0;  // above 1.0: energy as it is
    LensSettings s;
    s.bloom = 0.5;
    s.bloomSizePixels = size;
    LinearImage emission;
    const std::vector<Highlight> highlights = FindHighlights(in, nullptr, s, &emission);
    ASSERT_EQ(highlights.size(), 1u);
    const LinearImage out = RenderLensLinear(in, s);
    double moment = 0;
    for (int c = 0; c < 3; ++c) {
      const double added = Sum(out, c) - Sum(in, c);
      EXPECT_NEAR(added, 0.5 * Sum(emission, c), 1e-9 * Sum(emission, c)) << "size " << size << " channel " << c;
    }
    double total = 0;
    for (int32_t y = 0; y < out.height; ++y)
      for (int32_t x = 0; x < out.width; ++x) {
        const double added = out.At(x, y)[1] - in.At(x, y)[1];
        total += added;
        moment += added * ((x - 200.0) * (x - 200.0) + (y - 200.0) * (y - 200.0));
      }
    double mixture = 0;
    for (const double sigma : BloomSigmas(size)) mixture += sigma * sigma / kBloomTerms;
    // Per axis; a pixel-narrow term keeps the light in its pixel.
    EXPECT_NEAR(moment / total / 2.0, mixture, 0.06 * mixture + 0.1) << "size " << size;
  }
}

// A red light with a white clipped core: the light it adds around it is red
// (its rim's colour), not yellow or white, and nothing new turns white.
TEST(LensBloom, KeepsTheLightsColour) {
  Picture p(200, 200, 10, 10, 20);
  p.Disc(100, 100, 9, 230, 40, 30);
  p.Disc(100, 100, 6, 255, 255, 255);
  LensSettings s;
  s.bloom = 0.5;
  s.bloomSizePixels = 12;
  const Picture out = p.Rendered(s);
  int32_t changed = 0;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 200; ++x) {
      const uint8_t* a = p.At(x, y);
      const uint8_t* b = out.At(x, y);
      if (std::hypot(x - 100, y - 100) <= 9.5) continue;
      if (std::equal(a, a + 4, b)) continue;
      ++changed;
      EXPECT_GE(b[0] - a[0], b[1] - a[1]) << x << "," << y;
      EXPECT_GE(b[0] - a[0], b[2] - a[2]) << x << "," << y;
      EXPECT_LT(b[1], 255) << x << "," << y;
    }
  EXPECT_GT(changed, 1000);
}

// Every level decodes and encodes back to itself, and the encoding is the
// nearest level in sRGB: halfway between two levels' codes it rounds up.
TEST(LensRender, EncodingRoundTrips) {
  const auto& table = DecodeSrgb8();
  for (int level = 0; level < 256; ++level) {
    EXPECT_EQ(EncodeSrgb8(table[static_cast<size_t>(level)]), level);
    if (level == 255) break;
    const double mid = (level + 0.5) / 255.0;
    const double halfway = mid <= 0.04045 ? mid / 12.92 : std::pow((mid + 0.055) / 1.055, 2.4);
    EXPECT_EQ(EncodeSrgb8(std::nextafter(halfway, 0.0)), level);
    EXPECT_EQ(EncodeSrgb8(std::nextafter(halfway, 1.0)), level + 1);
  }
  EXPECT_EQ(EncodeSrgb8(-1.0), 0);
  EXPECT_EQ(EncodeSrgb8(7.0), 255);
}

// The bytes of every pixel the light does not reach are kept, alpha always;
// a picture without highlights comes back as it was.
TEST(LensRender, UntouchedPixelsKeepTheirBytes) {
  Picture p(300, 120, 0, 0, 0);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      const uint32_t v = static_cast<uint32_t>(x * 7919 + y * 104729) % 230u;
      uint8_t* q = p.At(x, y);
      q[0] = static_cast<uint8_t>(v), q[1] = static_cast<uint8_t>(229 - v), q[2] = static_cast<uint8_t>(v / 2);
      q[3] = static_cast<uint8_t>(v + 20);
    }
  LensSettings s;
  s.star = 1.0;
  s.bloomSizePixels = 4;
  s.starLengthPixels = 10;
  EXPECT_EQ(p.Rendered(s).rgba, p.rgba);

  p.Disc(40, 60, 3, 255, 255, 255);
  const Picture out = p.Rendered(s);
  int32_t kept = 0;
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      const uint8_t* a = p.At(x, y);
      const uint8_t* b = out.At(x, y);
      EXPECT_EQ(a[3], b[3]);
      for (int c = 0; c < 3; ++c) EXPECT_GE(b[c], a[c]);
      if (x > 120) {  // beyond the bloom's 4 sigma and the longest arm
        EXPECT_TRUE(std::equal(a, a + 4, b)) << x << "," << y;
        ++kept;
      }
    }
  EXPECT_GT(kept, 0);
}

// A Gaussian spot, 30 times white at its peak, clipped to 8 bits as a camera
// would: its centroid within a tenth of a pixel, at several sub-pixel places.
TEST(LensHighlights, CentroidToATenthOfAPixel) {
  const auto& table = DecodeSrgb8();
  for (const auto& at : {std::pair<double, double>{40.0, 40.0}, {40.3, 39.6}, {40.5, 40.5}, {39.85, 40.15}}) {
    Picture p(80, 80, 5, 5, 5);
    for (int32_t y = 0; y < 80; ++y)
      for (int32_t x = 0; x < 80; ++x) {
        const double d2 = (x - at.first) * (x - at.first) + (y - at.second) * (y - at.second);
        const double v = table[5] + 30.0 * std::exp(-d2 / (2.0 * 1.5 * 1.5));
        const uint8_t level = EncodeSrgb8(v);
        p.Set(x, y, level, level, level);
      }
    const LinearImage linear = DecodePicture(p.rgba.data(), 80, 80);
    const std::vector<double> ramp = ClippingRamp(p.rgba.data(), 80, 80, LensSettings{}.threshold);
    LinearImage emission;
    const std::vector<Highlight> hl = FindHighlights(linear, &ramp, LensSettings{}, &emission);
    ASSERT_EQ(hl.size(), 1u);
    EXPECT_NEAR(hl[0].cx, at.first, 0.1);
    EXPECT_NEAR(hl[0].cy, at.second, 0.1);
    EXPECT_GT(hl[0].compactness, 0.95);
    EXPECT_GT(hl[0].gain, 1.0);
  }
}

// Bright surfaces are no lights: a clipped wall, a long clipped line and a
// thin ring get no star (and no pixel beyond their reach changes); a small
// lamp beside them does.
TEST(LensStar, SurfacesGetNoStar) {
  Picture p(640, 480, 20, 20, 30);
  for (int32_t y = 100; y < 220; ++y)
    for (int32_t x = 100; x < 300; ++x) p.Set(x, y, 255, 255, 255);  // a wall
  for (int32_t x = 350; x < 600; ++x) p.Set(x, 300, 255, 255, 255);  // a line
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 640; ++x) {
      const double r = std::hypot(x - 150.0, y - 380.0);
      if (r >= 40.0 && r < 42.0) p.Set(x, y, 255, 255, 255);  // a ring
    }
  p.Disc(500, 120, 3, 255, 255, 255);  // a lamp
  const LinearImage linear = DecodePicture(p.rgba.data(), p.width, p.height);
  const std::vector<double> ramp = ClippingRamp(p.rgba.data(), p.width, p.height, LensSettings{}.threshold);
  LinearImage emission;
  const std::vector<Highlight> hl = FindHighlights(linear, &ramp, LensSettings{}, &emission);
  ASSERT_EQ(hl.size(), 4u);
  for (const Highlight& h : hl) {
    const bool lamp = h.area < 50;
    EXPECT_EQ(h.compactness > 0.9, lamp) << h.x0 << "," << h.y0 << " area " << h.area << " c " << h.compactness;
    if (!lamp) {
      EXPECT_EQ(h.compactness, 0.0) << h.x0 << "," << h.y0;
    }
  }
  // The wall's hidden energy is far below the lamp's per pixel.
  EXPECT_LT(hl[0].gain * 8.0, hl[1].gain);

  const Picture out = p.Rendered(StarOnly());
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      if (std::hypot(x - 500, y - 120) < 90) continue;
      ASSERT_TRUE(std::equal(p.At(x, y), p.At(x, y) + 4, out.At(x, y))) << x << "," << y;
    }
  EXPECT_NE(out.rgba, p.rgba);
}

// Video: the star of a light moved by one pixel is the star moved by one
// pixel (within a level, from rounding), horizontally and vertically, at a
// sub-pixel centre; rendering A, then B, then A gives A's bytes again.
TEST(LensStar, MovesWithItsLightAndKeepsNoState) {
  LensSettings s = StarOnly();
  s.dispersion = 0.7;
  s.blades = 5;
  const auto make = [](double cx, double cy) {
    Picture p(160, 160, 12, 14, 30);
    p.Disc(cx, cy, 2.6, 255, 255, 255);
    p.Disc(cx, cy, 3.6, 255, 230, 160);
    return p;
  };
  const Picture a = make(70.3, 75.0).Rendered(s);
  for (const auto& step : {std::pair<int32_t, int32_t>{1, 0}, {0, 1}}) {
    const Picture b = make(70.3 + step.first, 75.0 + step.second).Rendered(s);
    int32_t differing = 0;
    for (int32_t y = 1; y < 159; ++y)
      for (int32_t x = 1; x < 159; ++x) {
        const uint8_t* pa = a.At(x, y);
        const uint8_t* pb = b.At(x + step.first, y + step.second);
        for (int c = 0; c < 3; ++c) {
          ASSERT_LE(std::abs(pa[c] - pb[c]), 1) << x << "," << y;
          differing += pa[c] != pb[c];
        }
      }
    EXPECT_LT(differing, 40);
  }
  make(90, 90).Rendered(s);
  EXPECT_EQ(make(70.3, 75.0).Rendered(s).rgba, a.rgba);
}

// A light brightening level by level through the threshold and into
// clipping: the light it adds (in linear light, before the shoulder) starts
// from (almost) nothing and grows without a jump of more than a fifth of
// its final amount, both the bloom and the star.
TEST(LensRender, LightFadesInAcrossTheThreshold) {
  for (const bool star : {false, true}) {
    LensSettings s = star ? StarOnly() : LensSettings{};
    s.bloomSizePixels = 6;
    std::vector<double> added;
    for (int32_t level = 230; level <= 255; ++level) {
      Picture p(120, 120, 0, 0, 0);
      p.Disc(60, 60, 2.5, static_cast<uint8_t>(level), static_cast<uint8_t>(level), static_cast<uint8_t>(level));
      const LinearImage linear = DecodePicture(p.rgba.data(), p.width, p.height);
      const std::vector<double> ramp = ClippingRamp(p.rgba.data(), p.width, p.height, s.threshold);
      LinearImage emission;
      const std::vector<Highlight> hl = FindHighlights(linear, &ramp, s, &emission);
      added.push_back(Sum(MakeLight(emission, hl, s), 1));
    }
    const double final = added.back();
    ASSERT_GT(final, 1.0);
    EXPECT_EQ(added.front(), 0.0);
    const auto first = std::find_if(added.begin(), added.end(), [](double v) { return v > 0.0; });
    ASSERT_NE(first, added.end());
    EXPECT_LT(*first, 0.05 * final) << "star " << star;
    for (size_t i = 1; i < added.size(); ++i) {
      EXPECT_GE(added[i], added[i - 1]) << "star " << star << " level " << 230 + i;
      EXPECT_LT(added[i] - added[i - 1], 0.2 * final) << "star " << star << " level " << 230 + i;
    }
  }
}

// Spikes: 2n for an odd aperture, n for an even one, n for a star filter;
// the star's arms hold its share of the light's energy at any angle.
TEST(LensStar, SpikesAndTheirEnergy) {
  const struct {
    int32_t blades, arms;
    size_t spikes;
  } cases[] = {{5, 0, 10}, {6, 0, 6}, {7, 0, 14}, {8, 0, 8}, {0, 4, 4}, {0, 3, 3}};
  for (const auto& k : cases) {
    LensSettings s = StarOnly();
    s.blades = k.blades;
    s.arms = k.arms;
    s.angleDegrees = 17.0;
    s.star = 0.5;
    ASSERT_EQ(SpikeAngles(s).size(), k.spikes);
    LinearImage in(200, 200);
    in.At(100, 100)[0] = in.At(100, 100)[1] = in.At(100, 100)[2] = 60.0;
    LinearImage emission;
    const std::vector<Highlight> hl = FindHighlights(in, nullptr, s, &emission);
    ASSERT_EQ(hl.size(), 1u);
    const LinearImage out = RenderLensLinear(in, s);
    const double added = Sum(out, 1) - Sum(in, 1);
    EXPECT_NEAR(added, 0.5 * hl[0].compactness * hl[0].energy[1], 0.03 * hl[0].energy[1]) << k.blades << "/" << k.arms;
  }
}

// Random scenes (noise below the threshold, discs and spots of every
// brightness and colour, a wall, lights at the edges) with random settings:
// the fast renderer's bytes are the reference's, on 1, 2 and 7 threads and
// in place.
TEST(LensFast, SameBytesAsTheReference) {
  std::mt19937 rng(2027);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int round = 0; round < 24; ++round) {
    const int32_t w = static_cast<int32_t>(uniform(1, 180)), h = static_cast<int32_t>(uniform(1, 140));
    Picture p(w, h, 0, 0, 0);
    for (uint8_t& v : p.rgba) v = static_cast<uint8_t>(uniform(0, 200));
    for (int n = static_cast<int>(uniform(0, 9)); n > 0; --n) {
      const uint8_t r = static_cast<uint8_t>(uniform(200, 256)), g = static_cast<uint8_t>(uniform(100, 256));
      p.Disc(uniform(-3, w + 3), uniform(-3, h + 3), uniform(0, 7), r, g, 255);
    }
    if (round % 4 == 0) {
      for (int32_t y = h / 3; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x) p.Set(x, y, 250, 250, 250);
    }
    LensSettings s;
    s.threshold = uniform(0.8, 1.0);
    s.exposure = uniform(-2, 3);
    s.bloom = round % 5 == 1 ? 0.0 : uniform(0, 1);
    s.bloomSizePixels = round % 3 == 0 ? 0.0 : uniform(0.5, 90);
    s.bloomSize = uniform(0.001, 0.3);
    s.star = round % 5 == 2 ? 0.0 : uniform(0, 2);
    s.starLengthPixels = round % 2 ? 0.0 : uniform(1, 60);
    s.blades = static_cast<int32_t>(uniform(0, 9));
    s.arms = static_cast<int32_t>(uniform(1, 9));
    s.angleDegrees = uniform(-180, 180);
    s.dispersion = uniform(0, 1);
    s.softness = uniform(0.2, 2);
    const Picture expected = p.Rendered(s);
    for (const int32_t threads : {1, 2, 7}) {
      Picture fast = p;
      RenderLensFast(p.rgba.data(), fast.rgba.data(), w, h, s, threads);
      ASSERT_EQ(fast.rgba, expected.rgba) << "round " << round << " threads " << threads;
    }
    Picture inPlace = p;
    RenderLensFast(inPlace.rgba.data(), inPlace.rgba.data(), w, h, s, 3);
    ASSERT_EQ(inPlace.rgba, expected.rgba) << "round " << round << " in place";
  }
}

}  // namespace
}  // namespace velune::lens
