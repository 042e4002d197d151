// The Flare glow, driven both through the plain pass functions and through
// FlareFilter::Render: worked examples, borders, placement, source modes,
// saturation and settings far beyond the usual range.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/flare/flare_reference.h"
#include "framework/light.h"
#include "tests/native/route_test.h"

namespace velune {
namespace {

using namespace fixture;

class FlareTest : public RouteTest<FlareSettings> {};

INSTANTIATE_TEST_SUITE_P(Routes, FlareTest, ::testing::Values(Route::kPasses, Route::kFilter), RouteTestName);

// The grey level that a white source adds at ring D with Range 10, Value 10.
constexpr std::array<int, 11> kGreyByRing = {31, 27, 24, 21, 18, 15, 12, 9, 6, 3, 0};

// One source of Range 10 on a clear background: pixels of the box
// [-10, 10) × [-10, 10) around it with s < 110 take the colour of their ring,
// the source takes `centre`, everything else stays clear.
struct DiscCase {
  const char* name;
  Pixel32 source;
  int32_t value;
  Pixel32 centre;
  std::array<Pixel32, 11> byRing;
};

std::array<Pixel32, 11> GreyRings() {
  std::array<Pixel32, 11> rings{};
  for (size_t d = 0; d < rings.size(); ++d) rings[d] = Grey(kGreyByRing[d]);
  return rings;
}

std::array<Pixel32, 11> RedRings() {
  std::array<Pixel32, 11> rings{};
  for (size_t d = 0; d < rings.size(); ++d) rings[d] = Pixel32{0, 0, static_cast<uint8_t>(kGreyByRing[d]), 255};
  rings[0] = Pixel32{1, 1, 31, 255};  // green and blue amounts are 1.0, kept only where W is 1
  return rings;
}

std::array<Pixel32, 11> OneInTheMiddle() {
  std::array<Pixel32, 11> rings{};
  rings.fill(kOpaqueBlack);
  rings[0] = Pixel32{1, 1, 1, 255};
  return rings;
}

TEST_P(FlareTest, SingleSourceDiscMatchesTheWorkedExamples) {
  const DiscCase cases[] = {
      {"white, defaults", kWhite, 10, kWhite, GreyRings()},
      {"pure red, defaults", {0, 0, 255, 255}, 10, {1, 1, 255, 255}, RedRings()},
      {"white, Value 0", kWhite, 0, kWhite, OneInTheMiddle()},
      {"white, Value -7", kWhite, -7, kWhite, OneInTheMiddle()},
      {"white, Value INT_MIN", kWhite, INT32_MIN, kWhite, OneInTheMiddle()},
  };
  struct Placement {
    int32_t left, top, si, sj;
  };
  // In the middle, near and on the borders and corners, with the rectangle at
  // and away from the buffer's origin.
  const Placement placements[] = {{0, 0, 12, 12}, {3, 5, 12, 12}, {4, 1, 2, 3},
                                  {2, 2, 0, 0},   {0, 0, 24, 24}, {1, 0, 24, 5}};
  for (const DiscCase& dc : cases) {
    for (const Placement& at : placements) {
      SCOPED_TRACE(::testing::Message() << dc.name << " at (" << at.si << ", " << at.sj << ") in a rect at ("
                                        << at.left << ", " << at.top << ")");
      Canvas c(25, 25, kClear, at.left, at.top);
      c.in(at.si, at.sj) = dc.source;
      Run(c, FlareSettings{10, dc.value, kWholeImage});
      for (int32_t i = 0; i < 25; ++i)
        for (int32_t j = 0; j < 25; ++j) {
          const int32_t di = i - at.si, dj = j - at.sj;
          const int32_t s = di * di + dj * dj;
          const bool inBox = di >= -10 && di < 10 && dj >= -10 && dj < 10;
          Pixel32 want = kClear;
          if (di == 0 && dj == 0)
            want = dc.centre;
          else if (inBox && s < 110)
            want = dc.byRing[static_cast<size_t>(s / 10)];
          ASSERT_EQ(c.out(i, j), want) << "at (" << i << ", " << j << ")";
        }
      EXPECT_EQ(c.OutsideWritten(), 0);
    }
  }
}

TEST_P(FlareTest, RangeOneTouchesOnlyTheSourceAndTheNeighboursAboveAndLeft) {
  Canvas c(5, 5, kClear, 2, 3);
  c.in(2, 2) = kWhite;
  Run(c, FlareSettings{1, 10, kWholeImage});
  for (int32_t i = 0; i < 5; ++i)
    for (int32_t j = 0; j < 5; ++j) {
      Pixel32 want = kClear;
      if (i == 2 && j == 2) want = kWhite;
      if ((i == 1 && j == 2) || (i == 2 && j == 1)) want = kOpaqueBlack;  // rim: opaque, nothing added
      EXPECT_EQ(c.out(i, j), want) << "at (" << i << ", " << j << ")";
    }
  EXPECT_EQ(c.OutsideWritten(), 0);
}

TEST_P(FlareTest, NoGlowForRangeZeroOrLess) {
  for (int32_t range : {0, -1, -10, INT32_MIN}) {
    SCOPED_TRACE(range);
    Canvas c(9, 7, kClear, 1, 2);
    fixture::FillNoise(c, 3);
    Run(c, FlareSettings{range, 10, kWholeImage});
    for (int32_t i = 0; i < 7; ++i)
      for (int32_t j = 0; j < 9; ++j) {
        const Pixel32 p = c.in(i, j);
        EXPECT_EQ(c.out(i, j), p.a == 0 ? kClear : p) << "at (" << i << ", " << j << ")";
      }
    EXPECT_EQ(c.OutsideWritten(), 0);
  }
}

TEST_P(FlareTest, TransparentPixelOfTheDrawingColourStillGlowsInDrawColourMode) {
  const DrawColor colour{{10, 20, 30, 0}};
  for (int32_t replace : {kDrawColorOnly, 2, -1}) {
    SCOPED_TRACE(replace);
    Canvas c(5, 5, kOpaqueBlack);
    c.in(2, 2) = Pixel32{10, 20, 30, 0};
    c.in(0, 0) = Pixel32{10, 20, 31, 255};  // off by one in red: no source
    c.in(4, 4) = kWhite;                     // bright, but not the drawing colour
    Run(c, FlareSettings{2, 10, replace}, colour);
    // Amounts red 3, green 2, blue 1: full at ring 0 (s < 2), halved and
    // truncated at ring 1 (s 2 and 3), nothing but opacity at ring 2.
    EXPECT_EQ(c.out(2, 2), (Pixel32{1, 2, 3, 255}));
    EXPECT_EQ(c.out(1, 2), (Pixel32{1, 2, 3, 255}));
    EXPECT_EQ(c.out(2, 1), (Pixel32{1, 2, 3, 255}));
    EXPECT_EQ(c.out(1, 1), (Pixel32{0, 1, 1, 255}));
    EXPECT_EQ(c.out(3, 3), (Pixel32{0, 1, 1, 255}));
    EXPECT_EQ(c.out(0, 2), kOpaqueBlack);
    EXPECT_EQ(c.out(0, 0), (Pixel32{10, 20, 31, 255}));
    EXPECT_EQ(c.out(4, 4), kWhite);
  }
}

// Glows add up with saturation, whatever the order of the sources, and light
// added by one source never makes another: the picture of several sources is
// the first pass plus the sum of what each source adds alone, cut at 255.
TEST_P(FlareTest, SeveralSourcesAddUpAndSaturate) {
  struct Source {
    int32_t i, j;
    Pixel32 p;
  };
  const Source sources[] = {{4, 4, {200, 200, 200, 255}}, {4, 5, {0, 0, 200, 255}},  {5, 4, {100, 50, 25, 255}},
                            {6, 6, {200, 200, 200, 255}}, {3, 7, {9, 180, 77, 255}}, {5, 5, {200, 200, 200, 255}},
                            {2, 2, {200, 200, 200, 255}}, {4, 3, {200, 200, 200, 255}}};
  const FlareSettings settings{4, 10, kWholeImage};
  const int32_t w = 11, h = 10;
  std::vector<std::array<int, 3>> sum(static_cast<size_t>(w * h), {0, 0, 0});
  std::vector<bool> visited(static_cast<size_t>(w * h), false);
  for (const Source& s : sources) {
    Canvas alone(w, h, kOpaqueBlack);
    alone.in(s.i, s.j) = s.p;
    Run(alone, settings);
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) {
        const Pixel32 before = alone.in(i, j), after = alone.out(i, j);
        auto& acc = sum[static_cast<size_t>(i * w + j)];
        acc[0] += after.b - before.b;
        acc[1] += after.g - before.g;
        acc[2] += after.r - before.r;
      }
  }
  Canvas all(w, h, kOpaqueBlack, 2, 1);
  for (const Source& s : sources) all.in(s.i, s.j) = s.p;
  Run(all, settings);
  bool saturated = false;
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j) {
      const Pixel32 base = all.in(i, j);
      const auto& acc = sum[static_cast<size_t>(i * w + j)];
      auto cut = [&saturated](int v) {
        if (v > 255) saturated = true;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
      };
      const Pixel32 want{cut(base.b + acc[0]), cut(base.g + acc[1]), cut(base.r + acc[2]), 255};
      ASSERT_EQ(all.out(i, j), want) << "at (" << i << ", " << j << ")";
    }
  EXPECT_TRUE(saturated) << "the fixture should make some channel saturate";
  EXPECT_EQ(all.OutsideWritten(), 0);
}

// The picture inside the rectangle does not depend on where the rectangle
// lies in the buffer, and nothing outside it is written.
TEST_P(FlareTest, PlacementInTheBufferDoesNotChangeThePicture) {
  const FlareSettings settings[] = {{3, 10, kWholeImage}, {6, 40, kWholeImage}, {2, 300, kDrawColorOnly}};
  for (const FlareSettings& s : settings) {
    SCOPED_TRACE(::testing::Message() << "Range " << s.Range << " Value " << s.Value << " Replace " << s.Replace);
    Canvas atOrigin(13, 9, kClear);
    Canvas away(13, 9, kClear, 5, 3);
    fixture::FillNoise(atOrigin, 11);
    fixture::FillNoise(away, 11);
    // A drawing colour that occurs in the picture, at full and at zero alpha.
    const Pixel32 p = atOrigin.in(4, 6);
    const DrawColor colour{{p.b, p.g, p.r, 0}};
    for (Canvas* c : {&atOrigin, &away}) {
      c->in(1, 1) = Pixel32{p.b, p.g, p.r, 0};
      c->in(7, 10) = Pixel32{p.b, p.g, p.r, 255};
    }
    Run(atOrigin, s, colour);
    Run(away, s, colour);
    ExpectSamePicture(atOrigin, away);
  }
}

// Settings anywhere in the 32-bit range give a defined picture: the amounts
// grow with Value and never fall below 1, and the box never leaves the
// rectangle however large Range is.
TEST_P(FlareTest, ExtremeSettingsStayDefined) {
  const int32_t w = 7, h = 6;
  // Range INT_MAX puts every pixel of the rectangle in ring 0 of every source.
  {
    Canvas c(w, h, kClear, 1, 1);
    fixture::FillNoise(c, 5);
    Run(c, FlareSettings{INT32_MAX, INT32_MIN, kWholeImage});
    int sources = 0;
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) sources += IsLightSource(c.in(i, j), kWholeImage, kNoColour) ? 1 : 0;
    ASSERT_GT(sources, 0);
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) {
        const Pixel32 base = c.in(i, j).a == 0 ? kClear : c.in(i, j);
        auto plus = [sources](uint8_t v) { return static_cast<uint8_t>(v + sources > 255 ? 255 : v + sources); };
        EXPECT_EQ(c.out(i, j), (Pixel32{plus(base.b), plus(base.g), plus(base.r), 255}))
            << "at (" << i << ", " << j << ")";
      }
    EXPECT_EQ(c.OutsideWritten(), 0);
  }
  // Amounts of 255 and more saturate whatever the channel held, also where
  // they would not fit in 32 bits: 255 × 1347440720 / 80 becomes the float 2^32.
  for (auto [source, value] : {std::pair{Pixel32{1, 1, 1, 255}, INT32_MAX}, std::pair{kWhite, 1347440720},
                               std::pair{kWhite, INT32_MAX}}) {
    SCOPED_TRACE(value);
    Canvas c(w, h, kOpaqueBlack, 2, 0);
    c.in(0, 0) = source;
    Run(c, FlareSettings{INT32_MAX, value, kWholeImage});
    for (int32_t i = 0; i < h; ++i)
      for (int32_t j = 0; j < w; ++j) EXPECT_EQ(c.out(i, j), kWhite) << "at (" << i << ", " << j << ")";
    EXPECT_EQ(c.OutsideWritten(), 0);
  }
  // Every channel is non-decreasing as Value grows, across the point where a
  // 32-bit product would overflow.
  const int32_t values[] = {INT32_MIN, -8421505, -1,       0,          1,          7,
                            8,         80,       1000,     8421504,    8421505,    16843009,
                            100000000, 1 << 30,  1347440720, INT32_MAX};
  for (int32_t range : {3, 8}) {
    std::vector<Pixel32> previous;
    for (int32_t value : values) {
      SCOPED_TRACE(::testing::Message() << "Range " << range << " Value " << value);
      Canvas c(w, h, kClear);
      fixture::FillNoise(c, 9);
      for (int32_t j = 0; j < w; ++j) c.in(2, j) = Pixel32{static_cast<uint8_t>(j), 1, 0, 255};  // dim sources
      Run(c, FlareSettings{range, value, kWholeImage});
      const std::vector<Pixel32> now = c.Inside();
      ExpectNoDarker(now, previous);
      previous = now;
      EXPECT_EQ(c.OutsideWritten(), 0);
    }
  }
}

TEST_P(FlareTest, EmptyRectanglesWriteNothing) {
  for (auto [w, h] : {std::pair<int32_t, int32_t>{0, 3}, {4, 0}, {0, 0}}) {
    Canvas c(w, h, kWhite, 1, 1);
    Run(c, FlareSettings{5, 10, kWholeImage});
    EXPECT_EQ(c.OutsideWritten(), 0) << w << " x " << h;
  }
}

}  // namespace
}  // namespace velune
