// The parameter tables and the controls outside the settings record: the
// tables' own consistency, the plain renderer against the fast one with
// every control, and what threshold, knee, tint, star and effect-only do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "filters/flare/flare_filter.h"
#include "filters/flare/flare_reference.h"
#include "filters/params/filter_params.h"
#include "filters/twincle/twincle_filter.h"
#include "filters/params/highlights.h"
#include "filters/params/settings_file.h"
#include "filters/twincle/twincle_reference.h"
#include "framework/render_options.h"
#include "tests/native/render_fixture.h"

namespace velune {
namespace {

using fixture::Canvas;
using fixture::Layout;

constexpr FilterKind kKinds[] = {FilterKind::kFlare, FilterKind::kTwincle};

// Every default lies in its range and survives frei0r's scale; names are
// unique words; enums name their default; the settings record's fields are
// the four it has.
TEST(ParamTable, DefaultsRangesAndNamesHoldTogether) {
  for (const FilterKind kind : kKinds) {
    std::set<std::string> names;
    for (const ParamDef& def : ParamsOf(kind)) {
      SCOPED_TRACE(std::string(FilterName(kind)) + " " + def.name);
      EXPECT_TRUE(names.insert(def.name).second);
      EXPECT_TRUE(CheckParam(def, def.defaultValue));
      EXPECT_LE(def.minimum, def.uiMinimum);
      EXPECT_GE(def.maximum, def.uiMaximum);
      EXPECT_EQ(FindParam(kind, def.name), &def);
      // Bound to one field of FilterParams, of its type, and no other row to it.
      const bool whole = def.type == ParamType::kInt || def.type == ParamType::kEnum;
      EXPECT_EQ(def.whole != nullptr, whole);
      EXPECT_EQ(def.real != nullptr, def.type == ParamType::kDouble);
      EXPECT_EQ(def.flag != nullptr, def.type == ParamType::kBool);
      EXPECT_EQ(def.color != nullptr, def.type == ParamType::kColor);
      for (const ParamDef& other : ParamsOf(kind)) {
        if (&other == &def) continue;
        EXPECT_FALSE((def.whole && other.Is(def.whole)) || (def.real && other.Is(def.real)) ||
                     (def.flag && other.Is(def.flag)) || (def.color && other.Is(def.color)))
            << other.name;
      }
      if (def.type != ParamType::kColor) {
        EXPECT_EQ(Frei0rToValue(def, ValueToFrei0r(def, def.defaultValue)), def.defaultValue);
      }
      // What makes a control moot is another control of the same table,
      // and the photo defaults leave it acting or not by that alone.
      if (def.moot.control != nullptr) {
        const ParamDef* by = FindParam(kind, def.moot.control);
        ASSERT_NE(by, nullptr) << def.moot.control;
        EXPECT_NE(by, &def);
        EXPECT_LE(def.moot.low, def.moot.high);
        FilterParams p = PhotoDefaults(kind);
        SetParam(p, *by, def.moot.low);
        EXPECT_EQ(MootBy(p, def), by);
      }
      if (def.type == ParamType::kEnum) {
        bool named = false;
        for (size_t i = 0; i < def.choiceCount; ++i) named = named || def.choices[i].value == def.defaultValue;
        EXPECT_TRUE(named);
      }
      // Set and got back, held to the range.
      FilterParams p = PhotoDefaults(kind);
      SetParam(p, def, def.maximum + 1000);
      EXPECT_EQ(GetParam(p, def), def.maximum);
      SetParam(p, def, def.minimum - 1000);
      EXPECT_EQ(GetParam(p, def), def.minimum);
      SetParam(p, def, std::nan(""));
      EXPECT_EQ(GetParam(p, def), def.defaultValue);
    }
    // The settings defaults are the record's, every new control neutral.
    const FilterParams today = SettingsDefaults(kind);
    EXPECT_TRUE(NewControlsNeutral(today));
    EXPECT_FALSE(NewControlsNeutral(PhotoDefaults(kind)));
    FilterParams oneAway = PhotoDefaults(kind);
    SetParam(oneAway, *FindParam(kind, "threshold"), 0);
    EXPECT_TRUE(NewControlsNeutral(oneAway));
  }
  EXPECT_EQ(FindParam(FilterKind::kFlare, "pattern"), nullptr);
  EXPECT_EQ(FindParam(FilterKind::kFlare, "arms"), nullptr);
  EXPECT_EQ(FindParam(FilterKind::kTwincle, "draw-color-only"), FindParam(FilterKind::kTwincle, "source"));
}

// frei0r's scale of range and value: the old steps of 0.01 up to the knee
// (0.1 is still 10), on to 1000 at 1; every whole value from 0 to 1000 goes
// to frei0r and back unchanged, and the scale only grows.
TEST(Frei0rScale, RangeAndValueKeepSmallStepsAndReachAThousand) {
  for (const FilterKind kind : kKinds) {
    for (const char* name : {"range", "value"}) {
      SCOPED_TRACE(std::string(FilterName(kind)) + " " + name);
      const ParamDef& def = *FindParam(kind, name);
      EXPECT_EQ(Frei0rToValue(def, 1.0), 1000);
      EXPECT_EQ(Frei0rToValue(def, 7.0), 1000);
      EXPECT_EQ(Frei0rToValue(def, 0.0), 0);
      EXPECT_EQ(ValueToFrei0r(def, 1000), 1.0);
      EXPECT_EQ(ValueToFrei0r(def, 5000), 1.0);
      for (int i = 0; i <= 50; ++i) EXPECT_EQ(Frei0rToValue(def, i / 100.0), i) << i / 100.0;
      EXPECT_EQ(Frei0rToValue(def, 0.75), 525);
      double last = -1;
      for (int v = 0; v <= 1000; ++v) {
        const double x = ValueToFrei0r(def, v);
        EXPECT_EQ(Frei0rToValue(def, x), v) << x;
        EXPECT_GT(x, last);
        last = x;
      }
      // The default is where it always was.
      EXPECT_DOUBLE_EQ(ValueToFrei0r(def, def.defaultValue), def.defaultValue / 100);
    }
  }
}

// The list: every descriptor once, found by its kind and its name.
TEST(FilterList, EveryDescriptorFoundByKindAndName) {
  std::set<std::string> names;
  for (const FilterDescriptor* descriptor : kFilters) {
    SCOPED_TRACE(descriptor->name);
    EXPECT_TRUE(names.insert(descriptor->name).second);
    EXPECT_EQ(&DescriptorOf(descriptor->kind), descriptor);
    FilterKind kind{};
    ASSERT_TRUE(FilterFromName(descriptor->name, &kind));
    EXPECT_EQ(kind, descriptor->kind);
    EXPECT_LE(descriptor->params.count, kMaxParamCount);
    // The settings defaults and a settings file's controls keep the filter,
    // whoever else shares its record.
    EXPECT_EQ(SettingsDefaults(descriptor->kind).kind, descriptor->kind);
    EXPECT_EQ(ParamsFromSettingsBytes(descriptor->kind, nullptr, 0).kind, descriptor->kind);
  }
  // The Windows plug-in's filters carry their descriptor's menu name.
  EXPECT_STREQ(FlareFilter().name, kFlareDescriptor.dllName);
  EXPECT_STREQ(TwincleFilter().name, kTwincleDescriptor.dllName);
  FilterKind kind{};
  EXPECT_FALSE(FilterFromName("Flare", &kind));
  EXPECT_FALSE(FilterFromName("", &kind));
}

// The knee: nothing at or below the threshold, smoothstep over the softness,
// full above; no knee at threshold 0.
TEST(Highlights, ThresholdAndKnee) {
  const struct {
    int32_t brightness, threshold, softness;
    double weight;
  } cases[] = {
      {0, 0, 0, 0.0},      {1, 0, 0, 1.0},      {1, 0, 50, 1.0},      {200, 200, 0, 0.0},  {201, 200, 0, 1.0},
      {200, 200, 20, 0.0}, {210, 200, 20, 0.5}, {205, 200, 20, 0.15625}, {220, 200, 20, 1.0}, {255, 254, 255, 1.0 / 255 / 255 * (3 - 2.0 / 255)},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(KneeWeight(c.brightness, c.threshold, c.softness), c.weight)
        << c.brightness << " " << c.threshold << " " << c.softness;

  // Brightness is the brightest channel, whatever its colour; the light keeps
  // the source's colour, or takes the tint's at the source's brightness.
  const DrawColor tint{{0, 128, 255, 0}};  // bytes 0, 1, 2
  EXPECT_EQ(EmittedLight(Pixel32{10, 20, 250, 255}, 240, 0, kOwnColor, tint), (Pixel32{10, 20, 250, 255}));
  EXPECT_EQ(EmittedLight(Pixel32{250, 20, 10, 7}, 240, 0, kOwnColor, tint), (Pixel32{250, 20, 10, 255}));
  EXPECT_EQ(EmittedLight(Pixel32{240, 240, 240, 255}, 240, 0, kOwnColor, tint), (Pixel32{0, 0, 0, 0}));
  EXPECT_EQ(EmittedLight(Pixel32{255, 0, 0, 255}, 0, 0, kTintColor, tint), (Pixel32{0, 128, 255, 255}));
  EXPECT_EQ(EmittedLight(Pixel32{255, 0, 0, 255}, 0, 0, kTintedColor, tint), (Pixel32{128, 64, 128, 255}));
  EXPECT_EQ(EmittedLight(Pixel32{100, 0, 0, 255}, 90, 20, kOwnColor, tint), (Pixel32{50, 0, 0, 255}));
}

// A picture of lights of every brightness on a dark ground, some partly
// transparent, in a rectangle away from the buffer's origin.
void FillLights(Canvas& c, uint32_t seed) {
  uint32_t state = seed;
  const auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
  for (int32_t i = 0; i < c.height(); ++i)
    for (int32_t j = 0; j < c.width(); ++j) {
      Pixel32 p{static_cast<uint8_t>(next() % 60), static_cast<uint8_t>(next() % 60), static_cast<uint8_t>(next() % 60), 255};
      const uint32_t roll = next() % 16;
      if (roll == 0) p = Pixel32{static_cast<uint8_t>(next()), static_cast<uint8_t>(next()), 255, 255};
      else if (roll == 1) p = Pixel32{255, 255, 255, static_cast<uint8_t>(next())};
      else if (roll == 2) p = Pixel32{static_cast<uint8_t>(200 + next() % 56), 40, 10, 255};
      else if (roll == 3) p.a = 0;
      c.in(i, j) = p;
    }
}

std::vector<Pixel32> Render(Canvas& c, const FilterParams& params, const RenderOptions& options) {
  c.ResetDestination();
  RenderFilter(c.View(), c.rect(), params, options);
  return c.destination();
}

RenderOptions Plain() {
  RenderOptions o;
  o.reference = true;
  return o;
}

// The plain renderer and the fast one give the same bytes with every
// control, on any thread count and band layout; nothing outside the
// rectangle is touched (the canaries stay).
TEST(Differential, NewControlsFastEqualsReference) {
  uint32_t seed = 7;
  const auto pick = [&](uint32_t n) { return seed = seed * 1103515245u + 12345u, (seed >> 8) % n; };
  for (int n = 0; n < 300; ++n) {
    const FilterKind kind = kKinds[pick(2)];
    Canvas c(Layout{static_cast<int32_t>(1 + pick(40)), static_cast<int32_t>(1 + pick(40)), static_cast<int32_t>(pick(4)),
                    static_cast<int32_t>(pick(4)), static_cast<int32_t>(pick(3)), static_cast<int32_t>(pick(3))},
             Pixel32{0, 0, 0, 255});
    FillLights(c, seed);
    FilterParams p = PhotoDefaults(kind);
    const int32_t ranges[] = {-1, 0, 1, 2, 5, 10, 30, 100};
    p.range = ranges[pick(8)];
    p.value = static_cast<int32_t>(pick(5) == 0 ? 1000 : pick(80));
    p.source = pick(4) == 0 ? kDrawColorOnly : kWholeImage;
    p.drawColor = DrawColorFromRgb(255, 255, 255);
    p.pattern = static_cast<int32_t>(pick(5));
    p.threshold = static_cast<int32_t>(pick(3) == 0 ? 0 : pick(256));
    p.softness = static_cast<int32_t>(pick(2) == 0 ? 0 : pick(256));
    p.lightColor = static_cast<int32_t>(pick(3));
    p.tint = DrawColorFromRgb(static_cast<uint8_t>(pick(256)), static_cast<uint8_t>(pick(256)), 200);
    p.arms = static_cast<int32_t>(pick(2) == 0 ? 0 : pick(17));
    p.angle = static_cast<double>(pick(7201)) / 10.0 - 360.0;
    p.effectOnly = pick(3) == 0;
    p.onePerHighlight = pick(2) == 0;
    const std::vector<Pixel32> want = Render(c, p, Plain());
    for (const int32_t threads : {1, 3}) {
      RenderOptions fast;
      fast.threads = threads;
      fast.bandRows = static_cast<int32_t>(pick(5));
      const std::vector<Pixel32> got = Render(c, p, fast);
      ASSERT_EQ(got, want) << "case " << n << " " << FilterName(kind) << " range " << p.range << " threshold "
                           << p.threshold << " softness " << p.softness << " arms " << p.arms << " angle " << p.angle
                           << " effect-only " << p.effectOnly << " threads " << threads;
    }
    EXPECT_EQ(c.OutsideWritten(), 0);
  }
}

// Lamps of the brightnesses around the thresholds below (in one channel or
// all, opaque, partly transparent or transparent) in the picture's corners
// and on its border, on both sides of the band edges of four-row bands, and
// a 3 x 3 lamp across one; the drawing colour's pixels; a dark noisy ground.
void FillEdgeLights(Canvas& c) {
  const uint8_t levels[] = {239, 240, 241, 245, 249, 250, 254, 255, 128};
  uint32_t state = 3;
  const auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
  for (int32_t i = 0; i < c.height(); ++i)
    for (int32_t j = 0; j < c.width(); ++j)
      c.in(i, j) = Pixel32{static_cast<uint8_t>(next() % 30), static_cast<uint8_t>(next() % 30), 30, 255};
  size_t n = 0;
  const int32_t h = c.height(), w = c.width();
  for (const int32_t i : {0, 3, 4, 7, 8, h / 2, h - 1})
    for (const int32_t j : {0, 1, w / 2, w - 2, w - 1}) {
      const uint8_t v = levels[n % 9];
      const uint8_t alphas[] = {255, 255, 128, 1, 0};
      const Pixel32 lamps[] = {{v, v, v, 255}, {0, 10, v, 255}, {v, 40, 20, 255}, {v, v, 200, 255}};
      c.in(i, j) = lamps[n % 4];
      c.in(i, j).a = alphas[n % 5];
      ++n;
    }
  for (int32_t i = 11; i < 14; ++i)
    for (int32_t j = 9; j < 12; ++j) c.in(i, j) = Pixel32{200, 240, 255, 255};
  c.in(12, 20) = Pixel32{245, 245, 245, 0};  // the drawing colour of the cases below, transparent
  c.in(16, 5) = Pixel32{245, 245, 245, 255};
  c.in(16, 6) = Pixel32{255, 255, 255, 255};
}

// The highlight controls at their edges, the fast renderer against the plain
// one on both filters: thresholds and knees with lamps in them and without,
// a drawing colour inside the knee or beyond it, both colour modes,
// effect-only, one per highlight, Twincle's own arms, both channel orders, a
// rectangle inside the lamps, a window of a few rows, each way of working a
// band.
TEST(Differential, HighlightEdgesFastEqualsReference) {
  using Set = void (*)(FilterParams&, ImageView&, FilterRect&, RenderOptions&);
  const struct {
    const char* name;
    Set set;
  } cases[] = {
      {"threshold 1", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 1, p.softness = 0; }},
      {"threshold 254", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 254, p.softness = 0; }},
      {"threshold 255", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 255; }},
      {"knee of one level", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 240, p.softness = 1; }},
      {"knee holding lamps", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 240, p.softness = 10; }},
      {"knee past 255", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 250, p.softness = 255; }},
      {"knee holding no lamp", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 100, p.softness = 27; }},
      {"knee holding one half-lit lamp",
       [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.threshold = 127, p.softness = 2; }},
      {"drawing colour in the knee",
       [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) {
         p.source = kDrawColorOnly, p.drawColor = DrawColorFromRgb(245, 245, 245), p.softness = 10;
       }},
      {"drawing colour beyond the knee",
       [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) {
         p.source = kDrawColorOnly, p.drawColor = DrawColorFromRgb(245, 245, 245), p.threshold = 230;
       }},
      {"drawing colour at the threshold",
       [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) {
         p.source = kDrawColorOnly, p.drawColor = DrawColorFromRgb(245, 245, 245), p.threshold = 245;
       }},
      {"tinted", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) {
         p.lightColor = kTintedColor, p.tint = DrawColorFromRgb(40, 90, 255);
       }},
      {"tint", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) {
         p.lightColor = kTintColor, p.tint = DrawColorFromRgb(255, 90, 0), p.softness = 0;
       }},
      {"effect only", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.effectOnly = true, p.softness = 0; }},
      {"one per highlight",
       [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.onePerHighlight = true, p.softness = 0; }},
      {"own arms", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.arms = 5, p.angle = 30, p.softness = 0; }},
      {"rgba", [](FilterParams& p, ImageView& v, FilterRect&, RenderOptions&) { p.softness = 0, v.order = ChannelOrder::kRgba; }},
      {"rgba in the knee", [](FilterParams&, ImageView& v, FilterRect&, RenderOptions&) { v.order = ChannelOrder::kRgba; }},
      {"rectangle inside the lamps",
       [](FilterParams& p, ImageView&, FilterRect& r, RenderOptions&) {
         p.softness = 0, r.left += 1, r.top += 4, r.right -= 2, r.bottom -= 1;
       }},
      {"window of few rows",
       [](FilterParams& p, ImageView&, FilterRect&, RenderOptions& o) { p.softness = 0, o.windowRows = 1; }},
      {"spread", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions& o) { p.softness = 0, o.method = FastMethod::kSpread; }},
      {"gather", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions& o) { p.softness = 0, o.method = FastMethod::kGather; }},
      {"range past the picture", [](FilterParams& p, ImageView&, FilterRect&, RenderOptions&) { p.softness = 0, p.range = 100; }},
  };
  Canvas c(Layout{37, 29, 3, 2, 2, 1}, Pixel32{0, 0, 0, 255});
  FillEdgeLights(c);
  for (const auto& one : cases)
    for (const FilterKind kind : kKinds)
      for (const int32_t range : {2, 6}) {
        FilterParams p = PhotoDefaults(kind);
        p.range = range;
        ImageView view = c.View();
        FilterRect rect = c.rect();
        RenderOptions fast;
        fast.bandRows = 4;
        one.set(p, view, rect, fast);
        c.ResetDestination();
        RenderFilter(view, rect, p, Plain());
        const std::vector<Pixel32> want = c.destination();
        for (const int32_t threads : {1, 3}) {
          fast.threads = threads;
          c.ResetDestination();
          RenderFilter(view, rect, p, fast);
          ASSERT_EQ(c.destination(), want) << one.name << ", " << FilterName(kind) << ", range " << p.range
                                           << ", threads " << threads;
        }
      }
}

// A render whose sources are cut by brightness (RenderOptions::sourceAbove)
// that cannot run its fast renderer (the plain one asked for, or source and
// destination the same rows) refuses before it writes anything.
TEST(SourceAbove, WithoutTheFastRendererNothingIsWritten) {
  for (const FilterKind kind : kKinds) {
    Canvas c(Layout{37, 29, 1, 1, 2, 1}, Pixel32{0, 0, 0, 255});
    FillEdgeLights(c);
    RenderOptions options = Plain();
    options.sourceAbove = 240;
    const std::vector<Pixel32> before = c.destination();
    const FilterParams p = PhotoDefaults(kind);
    const auto render = [&](const ImageView& view, const RenderOptions& o) {
      if (kind == FilterKind::kFlare) RenderFlare(view, c.rect(), FlareSettingsOf(p), p.drawColor, o, nullptr);
      else RenderTwincle(view, c.rect(), TwincleSettingsOf(p), p.drawColor, o, nullptr);
    };
    EXPECT_THROW(render(c.View(), options), FastRendererUnavailable) << FilterName(kind);
    EXPECT_EQ(c.destination(), before) << FilterName(kind);
    ImageView inPlace = c.View();
    inPlace.source = inPlace.destination;
    options.reference = false;
    EXPECT_THROW(render(inPlace, options), FastRendererUnavailable) << FilterName(kind);
    EXPECT_EQ(c.destination(), before) << FilterName(kind);
  }
}

// Four arms at angle 0 are the Cross pattern; with threshold 0 the defaults
// are the settings record's render.
TEST(Star, FourArmsAtNoAngleAreTheCross) {
  Canvas c(31, 23, Pixel32{0, 0, 0, 255}, 2, 1);
  FillLights(c, 99);
  for (const int32_t range : {0, 1, 3, 12, 40}) {
    FilterParams cross = SettingsDefaults(FilterKind::kTwincle);
    cross.range = range;
    cross.pattern = kCross;
    FilterParams star = cross;
    star.arms = 4;
    for (const RenderOptions& options : {Plain(), RenderOptions{}})
      EXPECT_EQ(Render(c, star, options), Render(c, cross, Plain())) << "range " << range;
  }
}

// An arm at any angle: a single source in the middle, one arm; the pixels it
// lights lie along its direction, one per column or row of its major axis.
TEST(Star, OneArmFollowsItsAngle) {
  const struct {
    double angle;
    int32_t dx, dy;  // the last pixel's offset for range 10
  } cases[] = {{0, 10, 0}, {90, 0, -10}, {180, -10, 0}, {270, 0, 10}, {45, 7, -7}, {-45, 7, 7}, {30, 8, -5}, {120, -5, -8}};
  for (const auto& c : cases) {
    Canvas canvas(41, 41, Pixel32{0, 0, 0, 255});
    canvas.in(20, 20) = Pixel32{255, 255, 255, 255};
    FilterParams p = SettingsDefaults(FilterKind::kTwincle);
    p.arms = 1;
    p.angle = c.angle;
    Render(canvas, p, Plain());
    int lit = 0;
    for (int32_t i = 0; i < 41; ++i)
      for (int32_t j = 0; j < 41; ++j) lit += canvas.out(i, j).r != 0 ? 1 : 0;
    const int32_t steps = std::max(std::abs(c.dx), std::abs(c.dy));
    EXPECT_EQ(lit, steps + 1) << c.angle;
    EXPECT_NE(canvas.out(20 + c.dy, 20 + c.dx).r, 0) << c.angle;
    EXPECT_EQ(canvas.out(20 + c.dy + (c.dy > 0) - (c.dy < 0), 20 + c.dx + (c.dx > 0) - (c.dx < 0)).r, 0) << c.angle;
  }
}

// One per highlight: every patch of touching emitting pixels shines from its
// brightest pixel only (the first in row order among equals), as a picture
// holding just those pixels does; at threshold 0 it does nothing.
TEST(OnePerHighlight, EachPatchShinesFromItsBrightestPixel) {
  const Pixel32 dark{10, 10, 10, 255};
  Canvas patches(30, 20, dark, 1, 2);
  Canvas brightest(30, 20, dark, 1, 2);
  // A plus-shaped patch with its peak off centre, a diagonal chain (touching
  // at corners) of equal pixels, and a lone pixel; a dim pixel between them
  // emits nothing and joins nothing.
  for (const auto& [i, j] : std::vector<std::pair<int, int>>{{5, 4}, {4, 5}, {5, 5}, {6, 5}, {5, 6}})
    patches.in(i, j) = Pixel32{200, 230, 245, 255};
  patches.in(5, 6) = Pixel32{250, 250, 252, 255};
  brightest.in(5, 6) = Pixel32{250, 250, 252, 255};
  for (int k = 0; k < 4; ++k) patches.in(12 + k, 10 + k) = Pixel32{0, 0, 249, 255};
  brightest.in(12, 10) = Pixel32{0, 0, 249, 255};
  patches.in(3, 20) = brightest.in(3, 20) = Pixel32{255, 255, 255, 255};
  patches.in(8, 12) = brightest.in(8, 12) = Pixel32{200, 200, 200, 255};
  for (const FilterKind kind : kKinds) {
    FilterParams p = PhotoDefaults(kind);
    p.onePerHighlight = true;
    p.effectOnly = true;  // the light alone: the patches' own pixels do not show through
    const std::vector<Pixel32> got = Render(patches, p, RenderOptions{});
    EXPECT_EQ(got, Render(brightest, p, RenderOptions{})) << FilterName(kind);
    p.onePerHighlight = false;
    EXPECT_NE(got, Render(patches, p, RenderOptions{})) << FilterName(kind);
    // At threshold 0 every source shines, as without it.
    p.threshold = 0;
    const std::vector<Pixel32> every = Render(patches, p, Plain());
    p.onePerHighlight = true;
    EXPECT_EQ(Render(patches, p, Plain()), every) << FilterName(kind);
  }
  // The brightest by its light, not by its own brightness: in a dark tint
  // 230 and 240 both give the light (9, 9, 9), and the first of them wins.
  Canvas pair(12, 5, dark), first(12, 5, dark);
  pair.in(2, 4) = first.in(2, 4) = Pixel32{230, 230, 230, 255};
  pair.in(2, 5) = Pixel32{240, 240, 240, 255};
  for (const FilterKind kind : kKinds) {
    FilterParams p = PhotoDefaults(kind);
    p.threshold = 200;
    p.softness = 0;
    p.lightColor = kTintColor;
    p.tint = DrawColorFromRgb(10, 10, 10);
    p.onePerHighlight = true;
    p.effectOnly = true;
    EXPECT_EQ(Render(pair, p, RenderOptions{}), Render(first, p, RenderOptions{})) << FilterName(kind);
  }
}

// Effect-only writes the light alone, opaque where some fell and transparent
// black elsewhere. Added to the picture as the filter's copy pass leaves it
// (an opaque pixel as it is; a transparent one cleared; with Twincle a
// semi-transparent one's colour scaled by its alpha), opaque where light
// fell, it gives the picture with the light, byte for byte: the picture
// itself for an opaque picture, and for Flare wherever no pixel is fully
// transparent (docs/photo-controls.md says so).
TEST(EffectOnly, TheLightAloneAddsUpToTheRender) {
  const auto copyPass = [](FilterKind kind, Pixel32 p) {
    return kind == FilterKind::kFlare ? FlareCopyPixel(p) : TwincleFirstPassPixel(p);
  };
  const auto add = [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::min(255, x + y)); };
  for (const bool opaque : {true, false}) {
    for (const FilterKind kind : kKinds) {
      for (const int32_t arms : {0, 5}) {
        if (kind == FilterKind::kFlare && arms > 0) continue;
        SCOPED_TRACE(std::string(FilterName(kind)) + (opaque ? " opaque" : " with transparency") + " arms " +
                     std::to_string(arms));
        Canvas c(37, 29, Pixel32{0, 0, 0, 255});
        FillLights(c, 5);  // semi-transparent lights, transparent pixels of any colour
        int semi = 0;
        for (int32_t i = 0; i < c.height(); ++i)
          for (int32_t j = 0; j < c.width(); ++j) {
            Pixel32& p = c.in(i, j);
            if (opaque) p.a = 255;
            else if ((i + j) % 3 == 0 && p.a == 255) p.a = static_cast<uint8_t>(40 + (i * 7 + j) % 200);
            semi += p.a != 0 && p.a != 255;
          }
        EXPECT_EQ(semi > 0, !opaque);
        FilterParams p = PhotoDefaults(kind);
        p.threshold = 200;
        p.range = 3;
        if (kind == FilterKind::kTwincle) p.arms = arms;
        const std::vector<Pixel32> lit = Render(c, p, RenderOptions{});
        p.effectOnly = true;
        Render(c, p, RenderOptions{});
        int dark = 0;
        for (int32_t i = 0; i < c.height(); ++i)
          for (int32_t j = 0; j < c.width(); ++j) {
            const Pixel32 light = c.out(i, j), base = copyPass(kind, c.in(i, j));
            if (opaque || (kind == FilterKind::kFlare && c.in(i, j).a != 0)) {
              EXPECT_EQ(base, c.in(i, j));
            }
            Pixel32 sum = base;
            if (light.a == 0) {
              EXPECT_EQ(light, (Pixel32{0, 0, 0, 0}));
              ++dark;
            } else {
              EXPECT_EQ(light.a, 255);
              sum = Pixel32{add(base.b, light.b), add(base.g, light.g), add(base.r, light.r), 255};
            }
            EXPECT_EQ(sum, lit[static_cast<size_t>(c.pitch() * (c.rect().top + i) + c.rect().left + j)])
                << i << "," << j;
          }
        EXPECT_GT(dark, 0);
      }
    }
  }
}

}  // namespace
}  // namespace velune
