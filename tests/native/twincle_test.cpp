// The Twincle streaks, driven both through the plain pass functions and
// through TwincleFilter::Render: the first pass, every pattern's arms and
// bounds, the fading, the diagonal limit, the oblique arms of the six-arm
// pattern, placement, saturation and settings far beyond the usual range.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "filters/twincle/twincle_filter.h"
#include "filters/twincle/twincle_reference.h"
#include "framework/light.h"
#include "tests/native/route_test.h"

namespace velune {
namespace {

using namespace fixture;

class TwincleTest : public RouteTest<TwincleSettings> {};

INSTANTIATE_TEST_SUITE_P(Routes, TwincleTest, ::testing::Values(Route::kPasses, Route::kFilter), RouteTestName);

TwincleSettings Settings(int32_t range, int32_t hoko, int32_t value = 10, int32_t replace = kWholeImage) {
  return TwincleSettings{range, value, replace, hoko};
}

// Checks the whole rectangle: listed pixels must hold their colour, every
// other pixel its first-pass colour.
using Expected = std::map<std::pair<int32_t, int32_t>, Pixel32>;

void ExpectPicture(const Canvas& c, const std::vector<Pixel32>& firstPass, const Expected& changed) {
  for (int32_t i = 0; i < c.height(); ++i)
    for (int32_t j = 0; j < c.width(); ++j) {
      const auto it = changed.find({i, j});
      const Pixel32 want = it != changed.end() ? it->second : firstPass[static_cast<size_t>(i * c.width() + j)];
      EXPECT_EQ(c.out(i, j), want) << "at (" << i << ", " << j << ")";
    }
  EXPECT_EQ(c.OutsideWritten(), 0);
}

TEST_P(TwincleTest, FirstPassClearsTransparentAndScalesSemiTransparentPixels) {
  const std::pair<Pixel32, Pixel32> cases[] = {
      {{100, 50, 200, 128}, {50, 25, 100, 128}}, {{9, 9, 9, 0}, {0, 0, 0, 0}},
      {{255, 255, 255, 1}, {1, 1, 1, 1}},        {{254, 254, 254, 254}, {253, 253, 253, 254}},
      {{100, 50, 200, 255}, {100, 50, 200, 255}}, {{0, 0, 0, 0}, {0, 0, 0, 0}},
      {{1, 1, 1, 128}, {0, 0, 0, 128}},          {{254, 2, 200, 129}, {128, 1, 101, 129}},
  };
  Canvas c(static_cast<int32_t>(std::size(cases)), 1, kClear, 2, 1);
  for (int32_t j = 0; j < c.width(); ++j) c.in(0, j) = cases[j].first;
  // Range -1: no arms, only the first pass.
  Run(c, Settings(-1, kSunnyCross));
  for (int32_t j = 0; j < c.width(); ++j) EXPECT_EQ(c.out(0, j), cases[j].second) << j;
  EXPECT_EQ(c.OutsideWritten(), 0);
}

TEST_P(TwincleTest, CrossOfRangeTwoInAFiveByFive) {
  Canvas c(5, 5, kOpaqueBlack, 1, 2);
  c.in(2, 2) = kWhite;
  Run(c, Settings(2, kCross));
  const Pixel32 step1 = Grey(61);  // the step-2 targets lie in the border and are skipped
  ExpectPicture(c, std::vector<Pixel32>(25, kOpaqueBlack),
                {{{2, 2}, kWhite}, {{1, 2}, step1}, {{3, 2}, step1}, {{2, 1}, step1}, {{2, 3}, step1}});
}

// A transparent pixel of the drawing colour is cleared by the first pass and
// still emits in draw-colour mode, so what its own pixel ends with counts the
// arms that pass over it at step 0: drawing colour (40, 40, 40) with Value 10
// starts at 10 and writes 9 at step 0.
TEST_P(TwincleTest, ArmsOverTheSourceAtStepZeroPerPattern) {
  const DrawColor colour{{40, 40, 40, 0}};
  struct Case {
    int32_t hoko, range, arms;
  };
  const Case cases[] = {
      {kCross, 0, 4},         {kSunnyCross, 0, 4},     {kSnowCross, 0, 2},      {kDiagonalCross, 0, 0},
      {-1, 0, 2},             {4, 0, 2},               {INT32_MIN, 0, 2},       {INT32_MAX, 0, 2},
      {kSunnyCross, 1, 4},    {kDiagonalCross, 1, 0},  {kSunnyCross, 2, 8},     {kDiagonalCross, 2, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "Hoko " << k.hoko << " Range " << k.range);
    Canvas c(3, 3, kOpaqueBlack);
    c.in(1, 1) = Pixel32{40, 40, 40, 0};
    Run(c, Settings(k.range, k.hoko, 10, kDrawColorOnly), colour);
    std::vector<Pixel32> firstPass(9, kOpaqueBlack);
    firstPass[4] = kClear;
    // In a 3 × 3 rectangle every later step leaves it.
    ExpectPicture(c, firstPass, {{{1, 1}, k.arms == 0 ? kClear : Grey(9 * k.arms)}});
  }
}

TEST_P(TwincleTest, DrawColourSourceInAThreeByThree) {
  const DrawColor colour{{10, 20, 30, 0}};
  Canvas c(3, 3, kOpaqueBlack, 4, 4);
  c.in(1, 1) = Pixel32{10, 20, 30, 0};
  c.in(0, 0) = Pixel32{10, 20, 31, 255};  // not the drawing colour
  Run(c, Settings(0, kCross, 10, kDrawColorOnly), colour);
  std::vector<Pixel32> firstPass(9, kOpaqueBlack);
  firstPass[0] = Pixel32{10, 20, 31, 255};
  firstPass[4] = kClear;
  // Amounts red 7, green 5, blue 2, less one at step 0, added four times.
  ExpectPicture(c, firstPass, {{{1, 1}, Pixel32{4, 16, 24, 255}}});
}

// With Range 1 the diagonal limit is 0: the eight-arm pattern looks like the
// four-arm one and the diagonal pattern draws nothing. With Range 2 the
// diagonal arms only write at step 0, on the source itself.
TEST_P(TwincleTest, DiagonalArmsAtShortRanges) {
  auto render = [this](int32_t range, int32_t hoko) {
    Canvas c(7, 7, kOpaqueBlack);
    c.in(3, 3) = Pixel32{40, 40, 40, 255};
    Run(c, Settings(range, hoko));
    return c.Inside();
  };
  const std::vector<Pixel32> plain(49, kOpaqueBlack);
  std::vector<Pixel32> sourceOnly = plain;
  sourceOnly[24] = Pixel32{40, 40, 40, 255};
  EXPECT_EQ(render(1, kSunnyCross), render(1, kCross));
  EXPECT_EQ(render(1, kDiagonalCross), sourceOnly);
  EXPECT_EQ(render(0, kDiagonalCross), sourceOnly);
  std::vector<Pixel32> fourAtStepZero = plain;
  fourAtStepZero[24] = Grey(40 + 4 * 9);
  EXPECT_EQ(render(2, kDiagonalCross), fourAtStepZero);
}

// Range 30: the diagonal limit is 21, so the diagonal arms take steps 0 to 20
// while the straight arms run to step 30.
TEST_P(TwincleTest, DiagonalArmsStopAtTheDiagonalLimit) {
  Canvas c(65, 65, kOpaqueBlack);
  c.in(32, 32) = kWhite;
  Run(c, Settings(30, kSunnyCross));
  for (int32_t k = 1; k <= 31; ++k) {
    SCOPED_TRACE(k);
    const Pixel32 straight = k <= 30 ? Grey(std::max(1, 62 - k)) : kOpaqueBlack;
    const Pixel32 diagonal = k <= 20 ? Grey(std::max(1, 62 - k)) : kOpaqueBlack;
    EXPECT_EQ(c.out(32 - k, 32), straight);
    EXPECT_EQ(c.out(32, 32 + k), straight);
    EXPECT_EQ(c.out(32 - k, 32 - k), diagonal);
    EXPECT_EQ(c.out(32 + k, 32 + k), diagonal);
    EXPECT_EQ(c.out(32 + k, 32 - k), diagonal);
    EXPECT_EQ(c.out(32 - k, 32 + k), diagonal);
  }
}

TEST(TwincleDiagonalLimit, UsesItsOwnConstantRatherThanTheRootOfOneHalf) {
  const std::pair<int32_t, int32_t> cases[] = {{-1, 0},         {0, 0},         {1, 0},
                                               {2, 1},          {30, 21},       {27719, 19600},
                                               {27720, 19601},  {INT32_MAX, 1518500251}};
  for (const auto& [range, limit] : cases) EXPECT_EQ(TwincleDiagonalLimit(range), limit) << range;
  // What the double nearest to the root of one half would give instead.
  EXPECT_EQ(static_cast<int32_t>(27720 * 0.7071067811865476), 19600);
}

TEST_P(TwincleTest, OnePixelRectangleIsTheFirstPassWhateverTheSettings) {
  for (int32_t hoko : std::initializer_list<int32_t>{-1, kCross, kSunnyCross, kSnowCross, kDiagonalCross, 4}) {
    for (int32_t range : {0, 1, 5, 40}) {
      SCOPED_TRACE(::testing::Message() << "Hoko " << hoko << " Range " << range);
      Canvas c(1, 1, kWhite, 2, 2);
      Run(c, Settings(range, hoko, 1000));
      ExpectPicture(c, {kWhite}, {});
    }
  }
}

// A source in the top-left corner writes only through the arms that move
// down or right; its own pixel is visited once by each of them.
TEST_P(TwincleTest, CornerSourceUsesOnlyTheDownAndRightArms) {
  Canvas c(6, 6, kOpaqueBlack, 3, 2);
  c.in(0, 0) = Pixel32{0, 0, 40, 255};
  Run(c, Settings(3, kSunnyCross));
  // Red starts at 10; green and blue at 1. Step k writes red 9 - k, 1 green, 1 blue.
  auto step = [](int32_t k) { return Pixel32{1, 1, static_cast<uint8_t>(9 - k), 255}; };
  Expected want{{{0, 0}, Pixel32{3, 3, 40 + 3 * 9, 255}}};
  for (int32_t k = 1; k <= 3; ++k) {
    want[{k, 0}] = step(k);
    want[{0, k}] = step(k);
  }
  want[{1, 1}] = step(1);  // diagonal limit 2: steps 0 and 1
  ExpectPicture(c, std::vector<Pixel32>(36, kOpaqueBlack), want);
}

// An arm tests only the coordinate it travels in, strictly against the first
// and last row or column: sources in the first row have no upward arms, and
// sources next to a border still write the row or column just inside it.
TEST_P(TwincleTest, ArmsStopShortOfTheRectanglesEdges) {
  Canvas c(5, 4, kOpaqueBlack);
  c.in(0, 2) = Pixel32{40, 40, 40, 255};  // first row
  c.in(3, 4) = Pixel32{0, 40, 0, 255};    // last row, last column
  Run(c, Settings(4, kCross));
  Expected want;
  want[{0, 2}] = Pixel32{40 + 3 * 9, 40 + 3 * 9, 40 + 3 * 9, 255};  // down, left, right at step 0
  want[{1, 2}] = Grey(8);
  want[{2, 2}] = Grey(7);
  want[{0, 1}] = Grey(8);
  want[{0, 3}] = Grey(8);
  want[{3, 4}] = Pixel32{2, 40 + 2 * 9, 2, 255};  // up and left at step 0
  want[{2, 4}] = Pixel32{1, 8, 1, 255};
  want[{1, 4}] = Pixel32{1, 7, 1, 255};
  want[{3, 3}] = Pixel32{1, 8, 1, 255};
  want[{3, 2}] = Pixel32{1, 7, 1, 255};
  want[{3, 1}] = Pixel32{1, 6, 1, 255};
  ExpectPicture(c, std::vector<Pixel32>(20, kOpaqueBlack), want);
}

TEST_P(TwincleTest, OtherPatternValuesDrawTheVerticalArmsAlone) {
  for (int32_t hoko : {-1, 4, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(hoko);
    Canvas c(7, 7, kOpaqueBlack, 1, 1);
    c.in(3, 3) = kWhite;
    Run(c, Settings(3, hoko));
    ExpectPicture(c, std::vector<Pixel32>(49, kOpaqueBlack),
                  {{{3, 3}, kWhite}, {{2, 3}, Grey(61)}, {{1, 3}, Grey(60)}, {{4, 3}, Grey(61)}, {{5, 3}, Grey(60)}});
  }
}

// The decrement is Range / 255, at least 1: with Range 510 a white source adds
// 61, 59, ..., 3, 1 at steps 0 to 30 and 1 at every later step up to 510.
TEST_P(TwincleTest, DecrementGrowsWithRange) {
  struct Case {
    int32_t range, decrement;
  };
  const DrawColor white{{255, 255, 255, 0}};
  for (const Case& k : {Case{509, 1}, Case{510, 2}, Case{764, 2}, Case{765, 3}}) {
    SCOPED_TRACE(k.range);
    // One column with a transparent white source in its first row: the down
    // arm alone, one addition per pixel as far as the last row but one.
    Canvas c(1, k.range + 3, kOpaqueBlack, 1, 0);
    c.in(0, 0) = Pixel32{255, 255, 255, 0};
    Run(c, Settings(k.range, -1, 10, kDrawColorOnly), white);
    for (int32_t step = 0; step <= k.range; ++step)
      ASSERT_EQ(c.out(step, 0), Grey(std::max(1, 63 - (step + 1) * k.decrement))) << "step " << step;
    EXPECT_EQ(c.out(k.range + 1, 0), kOpaqueBlack);
    EXPECT_EQ(c.OutsideWritten(), 0);
    if (k.range == 510) {
      EXPECT_EQ(c.out(0, 0), Grey(61));
      EXPECT_EQ(c.out(1, 0), Grey(59));
      EXPECT_EQ(c.out(29, 0), Grey(3));
      EXPECT_EQ(c.out(30, 0), Grey(1));
      EXPECT_EQ(c.out(510, 0), Grey(1));
    }
  }
}

// Weak sources: every amount is at least 1, so each visited pixel gains 1 per
// channel and becomes opaque.
TEST_P(TwincleTest, WeakSourcesStillAddOne) {
  struct Case {
    Pixel32 source;
    int32_t value;
  };
  for (const Case& k : {Case{kWhite, 0}, Case{kWhite, -40}, Case{kWhite, INT32_MIN}, Case{{0, 0, 1, 255}, 10}}) {
    SCOPED_TRACE(k.value);
    Canvas c(5, 5, kClear);
    c.in(2, 2) = k.source;
    Run(c, Settings(2, kCross, k.value));
    const Pixel32 one{1, 1, 1, 255};
    Pixel32 centre = k.source;
    centre.b = static_cast<uint8_t>(centre.b == 255 ? 255 : centre.b + 4);
    centre.g = static_cast<uint8_t>(centre.g == 255 ? 255 : centre.g + 4);
    centre.r = static_cast<uint8_t>(centre.r == 255 ? 255 : centre.r + 4);
    std::vector<Pixel32> firstPass(25, kClear);
    firstPass[12] = k.source;
    ExpectPicture(c, firstPass, {{{2, 2}, centre}, {{1, 2}, one}, {{3, 2}, one}, {{2, 1}, one}, {{2, 3}, one}});
  }
}

TEST_P(TwincleTest, ChannelsSaturateAt255) {
  Canvas c(3, 5, kOpaqueBlack);
  c.in(2, 1) = kWhite;
  c.in(1, 1) = Pixel32{250, 200, 0, 255};  // also a source
  Run(c, Settings(1, -1));
  // (1, 1) receives its own two step-0 additions of (blue 61, green 49, red 1)
  // and the white source's step 1 (61 each).
  EXPECT_EQ(c.out(1, 1), (Pixel32{255, 255, 63, 255}));
}

// The six-arm pattern: a white source with Value 10 and Range 10 in a large
// dark rectangle; the straight arms leave an amount of 52 for the oblique arms.
TEST_P(TwincleTest, SnowCrossWorkedExample) {
  Canvas c(31, 31, kOpaqueBlack, 2, 3);
  const int32_t si = 15, sj = 15;
  c.in(si, sj) = kWhite;
  Run(c, Settings(10, kSnowCross));
  auto red = [&](int32_t di, int32_t dj) { return int{c.out(si + di, sj + dj).r}; };
  EXPECT_EQ(red(-1, -1), 38);
  EXPECT_EQ(red(0, -1), 42);   // two near shares of 21
  EXPECT_EQ(red(-1, 0), 69);   // 61 from the vertical arm's step 1, plus twice 4
  EXPECT_EQ(red(-2, -3), 56);
  // The rest of the table's first steps, in all four directions.
  struct Step {
    int32_t d, r, far, near;
  };
  for (const Step& s : {Step{2, 1, 21, 38}, Step{3, 2, 4, 56}, Step{4, 2, 38, 21}}) {
    for (int32_t side : {-1, 1}) {
      for (int32_t updown : {-1, 1}) {
        SCOPED_TRACE(::testing::Message() << "d " << s.d << " side " << side << " updown " << updown);
        EXPECT_EQ(red(updown * (s.r + 1), side * s.d), s.far);
        EXPECT_EQ(red(updown * s.r, side * s.d), s.near);
      }
    }
  }
  for (int32_t side : {-1, 1}) {
    EXPECT_EQ(red(-1, side), 38);
    EXPECT_EQ(red(1, side), 38);
    EXPECT_EQ(red(0, side), 42);
  }
  EXPECT_EQ(red(1, 0), 69);
  // Nine steps for Range 10: s = 8 is the last one, at 8 columns.
  EXPECT_GT(red(-6, -8), 0);
  EXPECT_EQ(c.out(si - 6, sj - 9), kOpaqueBlack);
  EXPECT_EQ(c.out(si - 7, sj - 9), kOpaqueBlack);
  EXPECT_EQ(c.OutsideWritten(), 0);
}

// With every amount 1 the shares are 4 and 5 where f is 0 and 4 and 4
// elsewhere.
TEST_P(TwincleTest, SnowCrossWithAmountOne) {
  Canvas c(31, 31, kOpaqueBlack);
  c.in(15, 15) = kWhite;
  Run(c, Settings(10, kSnowCross, 0));
  auto red = [&](int32_t di, int32_t dj) { return int{c.out(15 + di, 15 + dj).r}; };
  EXPECT_EQ(red(-1, -1), 4);
  EXPECT_EQ(red(0, -1), 8);
  EXPECT_EQ(red(-3, -3), 4);
  EXPECT_EQ(red(-2, -3), 5);
  EXPECT_EQ(red(-3, 4), 4);
  EXPECT_EQ(red(-2, 4), 4);
  EXPECT_EQ(red(-1, 0), 1 + 4 + 4);
}

// Range 1: one oblique step, s = 0, on the source and the pixels above and
// below it. The transparent draw-colour source counts what arrives: the
// vertical arms write 9 at step 0 and 8 at step 1, the oblique shares are
// 4 (far) and 8 + 4 (near).
TEST_P(TwincleTest, SnowCrossRangeOne) {
  const DrawColor colour{{40, 40, 40, 0}};
  Canvas c(5, 5, kOpaqueBlack);
  c.in(2, 2) = Pixel32{40, 40, 40, 0};
  Run(c, Settings(1, kSnowCross, 10, kDrawColorOnly), colour);
  std::vector<Pixel32> firstPass(25, kOpaqueBlack);
  firstPass[12] = kClear;
  ExpectPicture(c, firstPass, {{{2, 2}, Grey(2 * 9 + 4 * 12)}, {{1, 2}, Grey(8 + 2 * 4)}, {{3, 2}, Grey(8 + 2 * 4)}});
}

TEST_P(TwincleTest, SnowCrossWithoutRangeHasNoObliqueArms) {
  for (int32_t range : {0, -5, INT32_MIN}) {
    SCOPED_TRACE(range);
    Canvas c(7, 7, kOpaqueBlack);
    c.in(3, 3) = Pixel32{40, 40, 40, 255};
    Run(c, Settings(range, kSnowCross));
    Expected want;
    if (range == 0) want[{3, 3}] = Grey(40 + 2 * 9);
    ExpectPicture(c, [] { std::vector<Pixel32> v(49, kOpaqueBlack); v[24] = Pixel32{40, 40, 40, 255}; return v; }(),
                  want);
  }
}

// The oblique arms test the column against the first and last column and the
// row against the first and last row, once per arm and step; the far pixel
// may land in the first or last row.
TEST_P(TwincleTest, SnowCrossAtTheBorders) {
  auto render = [this](int32_t w, int32_t h, int32_t si, int32_t sj, int32_t hoko) {
    Canvas c(w, h, kOpaqueBlack, 1, 1);
    c.in(si, sj) = Pixel32{40, 40, 40, 255};
    Run(c, Settings(6, hoko, 0));
    EXPECT_EQ(c.OutsideWritten(), 0);
    return c.Inside();
  };
  // First and last column: the arms towards the border are missing, so the
  // source's own pixel gets two near shares of 5 instead of four and the
  // pixels above and below it one far share of 4 instead of two; the
  // neighbouring column is written by the other two arms as usual.
  for (int32_t sj : {0, 8}) {
    SCOPED_TRACE(sj);
    const std::vector<Pixel32> p = render(9, 9, 4, sj, kSnowCross);
    const int32_t next = sj == 0 ? 1 : 7;
    const std::array<int, 9> own = {0, 1, 1, 1 + 4, 40 + 2 + 2 * 5, 1 + 4, 1, 1, 0};
    const std::array<int, 9> beside = {0, 0, 0, 4, 8, 4, 0, 0, 0};
    for (int32_t i = 0; i < 9; ++i) {
      EXPECT_EQ(p[static_cast<size_t>(i * 9 + sj)].r, own[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(p[static_cast<size_t>(i * 9 + next)].r, beside[static_cast<size_t>(i)]) << i;
    }
  }
  // One column wide, or one pixel: the vertical arms alone.
  EXPECT_EQ(render(1, 9, 4, 0, kSnowCross), render(1, 9, 4, 0, -1));
  EXPECT_EQ(render(1, 1, 0, 0, kSnowCross), render(1, 1, 0, 0, -1));
  // Source in inside row 1: at step 0 the upper arms write their far pixel
  // into the first row. A source in row 0 has no upper arms: the near pixels
  // at s = 1 get one share of 4, not two.
  EXPECT_EQ(render(9, 9, 1, 4, kSnowCross)[4].r, 8);
  {
    const std::vector<Pixel32> q = render(9, 9, 0, 4, kSnowCross);
    EXPECT_EQ(q[3].r, 4);
    EXPECT_EQ(q[4].r, 40 + 1 + 2 * 5);
  }
}

// Shares in double precision, each operation rounded on its own. An amount of
// 3 at s = 5: t is 3.333333333333333 and f a little below one third, so the
// far share is 4 and the near share 6.
TEST_P(TwincleTest, SnowCrossSharesUseDoubleArithmetic) {
  Canvas c(21, 21, kOpaqueBlack);
  // Start 11 (44 × 10 / 40), less 8 decrements for Range 7: 3 for the oblique arms.
  c.in(10, 10) = Pixel32{44, 44, 44, 255};
  Run(c, Settings(7, kSnowCross));
  for (int32_t side : {-1, 1}) {
    // s = 1: f is 0.6666666666666666, so 3 × f rounds to 2 (far share 6) and
    // 3 × (1 − f) to a little above 1 (near share 5, twice on each side).
    EXPECT_EQ(c.out(10 - 1, 10 + side), Grey(6));
    EXPECT_EQ(c.out(10, 10 + side), Grey(10));
    EXPECT_EQ(c.out(10 - 4, 10 + side * 5), Grey(4));
    EXPECT_EQ(c.out(10 - 3, 10 + side * 5), Grey(6));
    EXPECT_EQ(c.out(10 + 4, 10 + side * 5), Grey(4));
    EXPECT_EQ(c.out(10 + 3, 10 + side * 5), Grey(6));
  }
}

TEST(TwincleObliqueArms, AmountThreeAtStepFive) {
  Canvas c(21, 21, kOpaqueBlack, 1, 1);
  const RenderTarget t = c.Target();
  for (int32_t i = 0; i < t.height; ++i) TwincleFirstPassRow(t, i);
  const TwincleSettings settings = Settings(7, kSnowCross);
  AddObliqueArms(t, settings, 11, 11, 10, 10, 3, 3, 3);
  EXPECT_EQ(c.out(10 - 4, 10 - 5), Grey(4));
  EXPECT_EQ(c.out(10 - 3, 10 - 5), Grey(6));
  EXPECT_EQ(c.OutsideWritten(), 0);
}

// Streaks add up with saturation, whatever the order of the sources, and
// light added by one source never makes another: the picture of several
// sources is the first pass plus the sum of what each adds alone (measured on
// a black background where nothing saturates), cut at 255. In the whole-image
// mode lit black pixels would become sources if they were taken from the
// destination; in draw-colour mode a bright background makes the sums saturate.
TEST_P(TwincleTest, SeveralSourcesAddUpAndSaturate) {
  const int32_t w = 11, h = 10;
  const std::pair<int32_t, int32_t> at[] = {{4, 4}, {4, 5}, {5, 4}, {6, 6}, {3, 7}, {5, 5}, {2, 2}, {4, 3}, {1, 4}, {0, 9}};
  struct Mode {
    int32_t replace;
    Pixel32 background;
    bool saturates;
  };
  const DrawColor colour{{20, 40, 60, 0}};
  for (const Mode& mode : {Mode{kWholeImage, kOpaqueBlack, false}, Mode{kDrawColorOnly, {0, 0, 240, 255}, true}}) {
    auto sourceAt = [&](size_t n) {
      if (mode.replace != kWholeImage) return Pixel32{20, 40, 60, static_cast<uint8_t>(n % 2 == 0 ? 0 : 255)};
      return Pixel32{static_cast<uint8_t>(10 * n), static_cast<uint8_t>(60 - 5 * n), 33, 255};
    };
    for (int32_t hoko : {kCross, kSunnyCross, kSnowCross, kDiagonalCross}) {
      SCOPED_TRACE(::testing::Message() << "Replace " << mode.replace << " Hoko " << hoko);
      const TwincleSettings settings = Settings(5, hoko, 10, mode.replace);
      std::vector<std::array<int, 3>> sum(static_cast<size_t>(w * h), {0, 0, 0});
      std::vector<bool> visited(static_cast<size_t>(w * h), false);
      for (size_t n = 0; n < std::size(at); ++n) {
        Canvas alone(w, h, kOpaqueBlack);
        alone.in(at[n].first, at[n].second) = sourceAt(n);
        Run(alone, settings, colour);
        for (int32_t i = 0; i < h; ++i)
          for (int32_t j = 0; j < w; ++j) {
            Pixel32 before = alone.in(i, j);
            if (before.a == 0) before = kClear;
            const Pixel32 after = alone.out(i, j);
            ASSERT_TRUE(after.b < 255 && after.g < 255 && after.r < 255) << "a single source should not saturate";
            auto& acc = sum[static_cast<size_t>(i * w + j)];
            acc[0] += after.b - before.b;
            acc[1] += after.g - before.g;
            acc[2] += after.r - before.r;
            if (after.a == 255 && before.a != 255) visited[static_cast<size_t>(i * w + j)] = true;
          }
      }
      Canvas all(w, h, mode.background, 2, 1);
      for (size_t n = 0; n < std::size(at); ++n) all.in(at[n].first, at[n].second) = sourceAt(n);
      Run(all, settings, colour);
      bool saturated = false;
      auto cut = [&saturated](int v) {
        if (v > 255) saturated = true;
        return static_cast<uint8_t>(v > 255 ? 255 : v);
      };
      for (int32_t i = 0; i < h; ++i)
        for (int32_t j = 0; j < w; ++j) {
          Pixel32 base = all.in(i, j);
          if (base.a == 0) base = kClear;
          const auto& acc = sum[static_cast<size_t>(i * w + j)];
          const bool lit = base.a == 255 || visited[static_cast<size_t>(i * w + j)];
          ASSERT_EQ(all.out(i, j), (Pixel32{cut(base.b + acc[0]), cut(base.g + acc[1]), cut(base.r + acc[2]),
                                            static_cast<uint8_t>(lit ? 255 : base.a)}))
              << "at (" << i << ", " << j << ")";
        }
      if (mode.saturates) {
        EXPECT_TRUE(saturated) << "the fixture should make some channel saturate";
      }
      EXPECT_EQ(all.OutsideWritten(), 0);
    }
  }
}

// The picture inside the rectangle does not depend on where the rectangle
// lies in the buffer, and nothing outside it is written.
TEST_P(TwincleTest, PlacementInTheBufferDoesNotChangeThePicture) {
  for (int32_t hoko : std::initializer_list<int32_t>{-1, kCross, kSunnyCross, kSnowCross, kDiagonalCross, 4}) {
    for (int32_t replace : {kWholeImage, kDrawColorOnly}) {
      SCOPED_TRACE(::testing::Message() << "Hoko " << hoko << " Replace " << replace);
      Canvas atOrigin(14, 11, kClear);
      Canvas away(14, 11, kClear, 6, 4);
      fixture::FillNoise(atOrigin, 17);
      fixture::FillNoise(away, 17);
      const Pixel32 p = atOrigin.in(5, 6);
      const DrawColor colour{{p.b, p.g, p.r, 0}};
      for (Canvas* c : {&atOrigin, &away}) {
        c->in(1, 1) = Pixel32{p.b, p.g, p.r, 0};
        c->in(9, 12) = Pixel32{p.b, p.g, p.r, 90};
      }
      const TwincleSettings settings = Settings(7, hoko, 10, replace);
      Run(atOrigin, settings, colour);
      Run(away, settings, colour);
      ExpectSamePicture(atOrigin, away);
    }
  }
}

// Settings anywhere in the 32-bit range give a defined picture, with the
// amounts growing with Value and never below 1.
TEST_P(TwincleTest, ExtremeSettingsStayDefined) {
  const int32_t w = 9, h = 8;
  const int32_t values[] = {INT32_MIN, -1,       0,         1,       4,         40,       1000,
                            8421504,   8421505,  16843009,  1 << 29, 673720361, 1 << 30, INT32_MAX};
  for (int32_t replace : {kWholeImage, INT32_MAX}) {
    for (int32_t hoko : std::initializer_list<int32_t>{kCross, kSunnyCross, kSnowCross, kDiagonalCross, INT32_MIN, INT32_MAX}) {
      for (int32_t range : {3, 6}) {
        std::vector<Pixel32> previous;
        for (int32_t value : values) {
          SCOPED_TRACE(::testing::Message() << "Replace " << replace << " Hoko " << hoko << " Range " << range
                                            << " Value " << value);
          Canvas c(w, h, kClear, 1, 2);
          fixture::FillNoise(c, 23);
          // In draw-colour mode, a colour that occurs four times.
          const Pixel32 p = c.in(4, 4);
          for (auto [i, j] : {std::pair{1, 1}, std::pair{2, 6}, std::pair{6, 3}}) c.in(i, j) = p;
          Run(c, Settings(range, hoko, value, replace), DrawColor{{p.b, p.g, p.r, 0}});
          const std::vector<Pixel32> now = c.Inside();
          ExpectNoDarker(now, previous);
          previous = now;
          EXPECT_EQ(c.OutsideWritten(), 0);
        }
      }
    }
  }
  // The highest and lowest Range with no source at all.
  for (int32_t range : {INT32_MAX, INT32_MIN}) {
    Canvas c(w, h, kOpaqueBlack);
    c.in(3, 3) = kClear;
    Run(c, Settings(range, kSnowCross, INT32_MAX));
    std::vector<Pixel32> firstPass(72, kOpaqueBlack);
    firstPass[30] = kClear;
    ExpectPicture(c, firstPass, {});
  }
  // Amounts of 255 and more saturate whatever the channel held, also where
  // they would not fit in 32 bits: with Value 673720361 a white source's step
  // 0 amount is 2^32 + 4.
  for (auto [source, value] : {std::pair{Pixel32{1, 1, 1, 255}, INT32_MAX}, std::pair{kWhite, 673720361}}) {
    SCOPED_TRACE(value);
    Canvas c(5, 5, kOpaqueBlack);
    c.in(2, 2) = source;
    Run(c, Settings(2, kCross, value));
    ExpectPicture(c, std::vector<Pixel32>(25, kOpaqueBlack),
                  {{{2, 2}, kWhite}, {{1, 2}, kWhite}, {{3, 2}, kWhite}, {{2, 1}, kWhite}, {{2, 3}, kWhite}});
  }
  // A long Range: the decrement (392) takes every amount to 1 at step 0, and
  // the 86603 oblique steps keep their shares of 4 and 5 or 4 and 4.
  for (int32_t hoko : {kCross, kSnowCross}) {
    SCOPED_TRACE(hoko);
    Canvas c(5, 5, kOpaqueBlack);
    c.in(2, 2) = kWhite;
    Run(c, Settings(100000, hoko));
    if (hoko == kCross) {
      ExpectPicture(c, std::vector<Pixel32>(25, kOpaqueBlack),
                    {{{2, 2}, kWhite}, {{1, 2}, Grey(1)}, {{3, 2}, Grey(1)}, {{2, 1}, Grey(1)}, {{2, 3}, Grey(1)}});
    } else {
      ExpectPicture(c, std::vector<Pixel32>(25, kOpaqueBlack),
                    {{{2, 2}, kWhite},
                     {{1, 2}, Grey(1 + 2 * 4)},
                     {{3, 2}, Grey(1 + 2 * 4)},
                     {{1, 1}, Grey(4)},
                     {{1, 3}, Grey(4)},
                     {{3, 1}, Grey(4)},
                     {{3, 3}, Grey(4)},
                     {{2, 1}, Grey(8)},
                     {{2, 3}, Grey(8)}});
    }
  }
}

}  // namespace
}  // namespace velune
