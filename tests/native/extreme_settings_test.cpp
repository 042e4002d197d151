// Settings at the ends of the 32-bit range and at the boundaries where the
// arithmetic changes, on rectangles from 0 × 0 to 1 × 100 000 and 100 000 × 1.
// Every run must finish, write nothing outside the rectangle, and give a
// defined picture: the reference's where the reference finishes quickly
// enough, otherwise the same picture on one thread and on several, and by
// both fast methods. Inside the rectangle a pixel is never darker than the
// first pass left it, and its alpha is the first pass's or 255.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/twincle/twincle_filter.h"
#include "framework/light.h"
#include "framework/render_options.h"
#include "tests/native/render_fixture.h"

namespace velune {
namespace {

using fixture::Canvas;

constexpr int32_t kRanges[] = {INT32_MIN, -1, 0, 1, 2, 509, 510, 27720, INT32_MAX};
constexpr int32_t kValues[] = {INT32_MIN, -1, 0, 1, 8421504, 8421505, INT32_MAX};
constexpr int32_t kHokos[] = {INT32_MIN, -1, 0, 1, 2, 3, 4, INT32_MAX};

struct Size {
  int32_t width;
  int32_t height;
};
bool IsStrip(const Size& s);
constexpr Size kSizes[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {3, 3}, {17, 13}, {1, 100000}, {100000, 1}};

// Mostly opaque black, a few bright sources, some transparent and
// semi-transparent pixels. On the small rectangles about one pixel in 7 is a
// source; on the long strips one in about 10 000, so that the reference can
// take part (the cost of many sources with a huge Range is measured in
// bench/README.md instead).
void FillSparse(Canvas& c) {
  const int64_t pixels = static_cast<int64_t>(c.width()) * c.height();
  const uint32_t every = pixels > 10000 ? 9973 : 7;
  uint32_t x = 2463534242u;
  for (int32_t i = 0; i < c.height(); ++i)
    for (int32_t j = 0; j < c.width(); ++j) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      Pixel32 p = fixture::kOpaqueBlack;
      if (x % every == 0) p = Pixel32{static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16), 255, 255};
      if (x % 89 == 1) p = Pixel32{0, 0, 0, 0};
      if (x % 83 == 2) p = Pixel32{200, 100, 50, static_cast<uint8_t>(x >> 24)};
      c.in(i, j) = p;
    }
  // Always at least one source, in the middle.
  if (c.width() > 0 && c.height() > 0) c.in(c.height() / 2, c.width() / 2) = fixture::kWhite;
}

bool IsStrip(const Size& s) { return static_cast<int64_t>(s.width) * s.height > 10000; }

// The long strips take the ends of the range and the boundaries only.
bool OnStrips(int32_t range, int32_t value) {
  return (range == INT32_MIN || range == 0 || range == 1 || range == 510 || range == INT32_MAX) &&
         (value == INT32_MIN || value == INT32_MAX);
}

int64_t CountSources(Canvas& c, int32_t replace) {
  int64_t n = 0;
  const DrawColor white{{255, 255, 255, 0}};
  for (int32_t i = 0; i < c.height(); ++i)
    for (int32_t j = 0; j < c.width(); ++j) n += IsLightSource(c.in(i, j), replace, white) ? 1 : 0;
  return n;
}

Pixel32 FirstPass(Pixel32 p, bool scaleAlpha) {
  if (p.a == 0) return Pixel32{0, 0, 0, 0};
  if (!scaleAlpha || p.a == 255) return p;
  return Pixel32{static_cast<uint8_t>(p.b * p.a / 255), static_cast<uint8_t>(p.g * p.a / 255),
                 static_cast<uint8_t>(p.r * p.a / 255), p.a};
}

// The checks that hold for any settings.
void ExpectSound(Canvas& c, bool scaleAlpha) {
  EXPECT_EQ(c.OutsideWritten(), 0);
  int bad = 0;
  for (int32_t i = 0; i < c.height(); ++i)
    for (int32_t j = 0; j < c.width(); ++j) {
      const Pixel32 base = FirstPass(c.in(i, j), scaleAlpha);
      const Pixel32 got = c.out(i, j);
      if (got.b < base.b || got.g < base.g || got.r < base.r || (got.a != base.a && got.a != 255)) ++bad;
    }
  EXPECT_EQ(bad, 0) << "pixels darker than the first pass or with a wrong alpha";
}

template <typename Filter, typename Settings>
std::vector<Pixel32> Run(const Size& size, const Settings& settings, const RenderOptions& options, bool scaleAlpha) {
  Canvas c(size.width, size.height, fixture::kOpaqueBlack, 2, 1);
  FillSparse(c);
  const DrawColor white{{255, 255, 255, 0}};
  SetNativeHostDrawColor(&white);
  Filter filter;
  ExecuteParams params = c.Params();
  EXPECT_EQ(filter.Render(&params, settings, options), 0);
  ExpectSound(c, scaleAlpha);
  return c.Inside();
}

// The reference's cost in pixel visits, to decide whether it can take part.
int64_t FlareCost(const Size& s, int64_t sources, int32_t range) {
  if (range <= 0) return 0;
  const int64_t side = 2 * static_cast<int64_t>(range);
  return sources * std::min<int64_t>(side, s.width) * std::min<int64_t>(side, s.height);
}
int64_t TwincleCost(int64_t sources, int32_t range) {
  return range < 0 ? 0 : sources * (static_cast<int64_t>(range) + 1);
}
constexpr int64_t kReferenceBudget = 20000000;

std::string Describe(const Size& s, int32_t range, int32_t value, int32_t third) {
  return std::to_string(s.width) + "x" + std::to_string(s.height) + " range " + std::to_string(range) + " value " +
         std::to_string(value) + " replace/hoko " + std::to_string(third);
}

// The module's own run (fast, on 4 threads) against the reference, or where
// the reference would take too long, against the fast run on one thread.
template <typename Filter, typename Settings>
void ExpectDefined(const Size& size, const Settings& settings, bool referenceAffordable, bool scaleAlpha) {
  const std::vector<Pixel32> fast = Run<Filter>(size, settings, RenderOptions{false, 4, FastMethod::kAuto}, scaleAlpha);
  const std::vector<Pixel32> other =
      Run<Filter>(size, settings, RenderOptions{referenceAffordable, 1, FastMethod::kAuto}, scaleAlpha);
  EXPECT_TRUE(fast == other) << (referenceAffordable ? "differs from the reference" : "differs between 1 and 4 threads");
}

TEST(ExtremeSettings, FlareEveryRangeAndValueOnEverySize) {
  for (const Size& size : kSizes)
    for (int32_t replace : {kWholeImage, kDrawColorOnly}) {
      Canvas probe(size.width, size.height, fixture::kOpaqueBlack);
      FillSparse(probe);
      const int64_t sources = CountSources(probe, replace);
      for (int32_t range : kRanges)
        for (int32_t value : kValues) {
          if (IsStrip(size) && !OnStrips(range, value)) continue;
          SCOPED_TRACE(Describe(size, range, value, replace));
          const FlareSettings settings{range, value, replace};
          ExpectDefined<FlareFilter>(size, settings, FlareCost(size, sources, range) <= kReferenceBudget, false);
          if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ExtremeSettings, TwincleEveryRangeAndValueOnEverySize) {
  for (const Size& size : kSizes) {
    Canvas probe(size.width, size.height, fixture::kOpaqueBlack);
    FillSparse(probe);
    const int64_t sources = CountSources(probe, kWholeImage);
    for (int32_t range : kRanges)
      for (int32_t value : kValues) {
        if (IsStrip(size) && !OnStrips(range, value)) continue;
        SCOPED_TRACE(Describe(size, range, value, kSnowCross));
        // SnowCross: the straight arms and the oblique ones.
        const TwincleSettings settings{range, value, kWholeImage, kSnowCross};
        ExpectDefined<TwincleFilter>(size, settings, TwincleCost(sources, range) <= kReferenceBudget, true);
        if (::testing::Test::HasFailure()) return;
      }
  }
}

TEST(ExtremeSettings, TwincleEveryPatternAtTheEndsOfTheRange) {
  for (const Size& size : kSizes) {
    Canvas probe(size.width, size.height, fixture::kOpaqueBlack);
    FillSparse(probe);
    const int64_t sources = CountSources(probe, kWholeImage);
    for (int32_t hoko : kHokos)
      for (int32_t range : {INT32_MIN, 10, INT32_MAX})
        for (int32_t value : {INT32_MIN, 10, INT32_MAX}) {
          if (IsStrip(size) && (range == 10 || value == 10)) continue;
          SCOPED_TRACE(Describe(size, range, value, hoko));
          const TwincleSettings settings{range, value, kWholeImage, hoko};
          ExpectDefined<TwincleFilter>(size, settings, TwincleCost(sources, range) <= kReferenceBudget, true);
          if (::testing::Test::HasFailure()) return;
        }
  }
}

// With the largest Range, Flare's disc covers the whole rectangle at full
// weight: every pixel gets every source's full amount. With Value INT_MAX
// that saturates every channel of every pixel.
TEST(ExtremeSettings, FlareLargestRangeAndValueSaturateTheWholeStrip) {
  for (const Size& size : {Size{1, 100000}, Size{100000, 1}}) {
    Canvas c(size.width, size.height, fixture::kClear);
    c.in(size.height / 2, size.width / 2) = fixture::kWhite;
    FlareFilter filter;
    ExecuteParams params = c.Params();
    filter.Render(&params, FlareSettings{INT32_MAX, INT32_MAX, kWholeImage});
    int notWhite = 0;
    for (const Pixel32& p : c.Inside()) notWhite += p == fixture::kWhite ? 0 : 1;
    EXPECT_EQ(notWhite, 0);
    EXPECT_EQ(c.OutsideWritten(), 0);
  }
}

}  // namespace
}  // namespace velune
