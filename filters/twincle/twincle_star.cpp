// The custom star: its arms at any angle, the plain row pass and the banded
// pass over the same arms.
#include "filters/twincle/twincle_star.h"

#include <algorithm>
#include <cmath>

#include "filters/twincle/twincle_reference.h"
#include "filters/twincle/twincle_render.h"
#include "framework/buffer_checks.h"
#include "framework/light.h"
#include "framework/render_call.h"

namespace velune {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Step amounts are at least 1, so only the upper end needs limiting before the cast to unsigned.
uint32_t Clamp255(int64_t amount) { return amount >= 255 ? 255u : static_cast<uint32_t>(amount); }

// Whether position p of an axis of the given size passes the border rule of
// an arm moving in direction d along it.
bool Passes(int32_t d, int64_t p, int64_t size) {
  if (d < 0) return p > 0;
  if (d > 0) return p < size - 1;
  return true;
}

}  // namespace

// Works out every arm's offsets from its source once, so that casting a star needs no
// trigonometry. Entry k of dx and dy belongs to step k, and entry 0 is the source's own pixel. No
// arms result from an arm count of 0 or less or from a negative Range.
std::vector<TwincleStarArm> TwincleStarArms(const TwincleStarSettings& star, int32_t width, int32_t height) {
  std::vector<TwincleStarArm> arms;
  if (star.arms <= 0 || star.settings.Range < 0) return arms;
  // No arm passes its border rule for more steps than the rectangle is long.
  const int64_t longest = std::max<int64_t>({int64_t{width}, int64_t{height}, 0}) + 1;
  for (int32_t a = 0; a < star.arms; ++a) {
    // Spreads the arms evenly over the circle: four arms at angle 45 point to 45, 135, 225 and 315
    // degrees.
    const double degrees = star.angle + 360.0 * a / star.arms;
    const double radians = degrees * kPi / 180.0;
    const double c = std::cos(radians);
    const double s = -std::sin(radians);  // rows grow downwards
    // Dividing by the larger part moves the arm exactly one pixel per step along its main axis,
    // leaving no gaps and no pixel visited twice. It is never 0, as cosine and sine cannot both
    // vanish.
    const double m = std::max(std::fabs(c), std::fabs(s));
    // Slanted steps are longer than one pixel, so fewer are taken: at 45 degrees Range 100 gives
    // 70. The small addend keeps a product just under a whole number from losing a step.
    const auto steps = std::min<int64_t>(longest, static_cast<int64_t>(star.settings.Range * m + 1e-9));
    TwincleStarArm arm;
    arm.dx.reserve(static_cast<size_t>(steps) + 1);
    arm.dy.reserve(static_cast<size_t>(steps) + 1);
    for (int64_t k = 0; k <= steps; ++k) {
      // Each offset is rounded from k itself, so rounding errors do not add up along the arm. At
      // 30 degrees step 3 is 3 columns right and 2 rows up.
      arm.dx.push_back(static_cast<int32_t>(std::lround(static_cast<double>(k) * c / m)));
      arm.dy.push_back(static_cast<int32_t>(std::lround(static_cast<double>(k) * s / m)));
    }
    // An axis the arm's direction has a part along (an exact axis' cosine
    // or sine is some 1e-16 off 0).
    arm.sx = std::fabs(c / m) < 1e-9 ? 0 : (c > 0 ? 1 : -1);
    // A 0 switches off the border test for that axis. Without the tolerance, a level arm could be
    // refused in the first or last row because of a tiny sine.
    arm.sy = std::fabs(s / m) < 1e-9 ? 0 : (s > 0 ? 1 : -1);
    arms.push_back(std::move(arm));
  }
  return arms;
}

void CastStar(const RenderTarget& target, const TwincleStarSettings& star, Pixel32 source, int32_t rx, int32_t ry,
              int32_t rowBegin, int32_t rowEnd) {
  const TwincleSettings& settings = star.settings;
  const int64_t start[3] = {TwincleStartAmount(source.r, settings.Value), TwincleStartAmount(source.g, settings.Value),
                            TwincleStartAmount(source.b, settings.Value)};
  const int64_t decrement = TwincleDecrement(settings.Range);
  for (const TwincleStarArm& arm : *star.steps) {
    // The first step in the rows: the arm's rows move one way only, and a
    // step skipped here could not have stopped the arm by the border rule
    // either (a position that fails it fails it for every later step too).
    size_t k = 0;
    const std::vector<int32_t>& dy = arm.dy;
    if (arm.sy > 0 && ry < rowBegin) {
      k = static_cast<size_t>(std::lower_bound(dy.begin(), dy.end(), rowBegin - ry) - dy.begin());
    } else if (arm.sy < 0 && ry >= rowEnd) {
      k = static_cast<size_t>(
          std::partition_point(dy.begin(), dy.end(), [&](int32_t d) { return d >= rowEnd - ry; }) - dy.begin());
    } else if (arm.sy == 0 && (ry < rowBegin || ry >= rowEnd)) {
      continue;
    }
    for (; k < arm.dx.size(); ++k) {
      const int64_t x = int64_t{rx} + arm.dx[k];
      const int64_t y = int64_t{ry} + arm.dy[k];
      if (!Passes(arm.sx, x, target.width) || !Passes(arm.sy, y, target.height)) break;
      if (y < rowBegin || y >= rowEnd) {
        // Beyond the rows in the arm's own direction: nothing more to write.
        if ((arm.sy > 0 && y >= rowEnd) || (arm.sy < 0 && y < rowBegin) || arm.sy == 0) break;
        continue;
      }
      const auto step = static_cast<int64_t>(k);
      Pixel32& p = target.destination[target.Index(static_cast<int32_t>(y), static_cast<int32_t>(x))];
      p = AddLight(p, Clamp255(TwincleStepAmount(start[0], decrement, step)),
                   Clamp255(TwincleStepAmount(start[1], decrement, step)),
                   Clamp255(TwincleStepAmount(start[2], decrement, step)));
    }
  }
}

void TwincleStarSecondPassRow(const RenderTarget& target, const TwincleStarSettings& star, const DrawColor& drawColor,
                              int32_t i) {
  for (int32_t j = 0; j < target.width; ++j) {
    const Pixel32 p = target.source[target.Index(i, j)];
    if (IsLightSource(p, star.settings.Replace, drawColor)) CastStar(target, star, p, j, i, 0, target.height);
  }
}

TwincleStarFastPasses::TwincleStarFastPasses(const RenderTarget& target, const TwincleStarSettings& star,
                                             const DrawColor& drawColor, const RenderOptions& options)
    : target_(target), star_(star), drawColor_(drawColor), bandRows_(options.bandRows), method_(options.method) {
  if (target.height > 0) {
    rowSources_.assign(BufferCount(1, static_cast<uint64_t>(target.height), sizeof(int32_t)), 0);
    sourcesAbove_.assign(BufferCount(1, static_cast<uint64_t>(target.height) + 1, sizeof(int64_t)), 0);
  }
  for (const TwincleStarArm& arm : *star.steps) {
    steps_ += static_cast<int64_t>(arm.dx.size());
    for (int32_t dy : arm.dy) reach_ = std::max<int64_t>(reach_, dy < 0 ? -int64_t{dy} : dy);
  }
  for (int v = 0; v < 256; ++v) start_[v] = TwincleStartAmount(static_cast<uint8_t>(v), star.settings.Value);
  decrement_ = TwincleDecrement(star.settings.Range);
}

bool TwincleStarFastPasses::IsSource(Pixel32 p) const { return IsLightSource(p, star_.settings.Replace, drawColor_); }

// Also counts each row's sources. Every row within reach of a band must have been through here
// before SecondPass handles that band, or its count of 0 hides its sources.
void TwincleStarFastPasses::FirstPass(int32_t rowBegin, int32_t rowEnd) {
  for (int32_t i = rowBegin; i < rowEnd; ++i) {
    TwincleFirstPassRow(target_, i);
    int32_t n = 0;
    for (int32_t j = 0; j < target_.width; ++j) n += IsSource(target_.source[target_.Index(i, j)]) ? 1 : 0;
    rowSources_[static_cast<size_t>(i)] = n;
  }
}

void TwincleStarFastPasses::BetweenPasses(WorkerTeam&) {
  for (size_t i = 0; i < rowSources_.size(); ++i) sourcesAbove_[i + 1] = sourcesAbove_[i] + rowSources_[i];
}

// The estimate, in steps: spread takes every source of the rows that reach
// the band and walks the part of its arms inside the band (on average the
// band's share of the rows around it), gather looks along the arms from
// every pixel until 255 steps have found a source (each adds at least 1) or
// the arms end.
bool TwincleStarFastPasses::GatherIsCheaper(int32_t rowBegin, int32_t rowEnd) const {
  const int64_t nearBegin = std::max<int64_t>(0, rowBegin - reach_);
  const int64_t nearEnd = std::min<int64_t>(target_.height, int64_t{rowEnd} + reach_);
  const double sources = static_cast<double>(sourcesAbove_[static_cast<size_t>(nearEnd)] -
                                             sourcesAbove_[static_cast<size_t>(nearBegin)]);
  if (sources <= 0) return false;
  const double bandRows = rowEnd - rowBegin, nearRows = static_cast<double>(nearEnd - nearBegin);
  const double width = target_.width, steps = static_cast<double>(steps_);
  const double arms = static_cast<double>(star_.steps->size());
  const double spread = sources * (4.0 * arms + steps * bandRows / nearRows);
  const double density = sources / (nearRows * width);
  const double gather = 1.5 * bandRows * width * std::min(steps, 256.0 / density);
  return gather < spread;
}

void TwincleStarFastPasses::SecondPass(int32_t rowBegin, int32_t rowEnd) {
  if (star_.steps->empty()) return;
  const bool gather = method_ == FastMethod::kGather ||
                      (method_ != FastMethod::kSpread && GatherIsCheaper(rowBegin, rowEnd));
  if (gather) {
    Gather(rowBegin, rowEnd);
  } else {
    Spread(rowBegin, rowEnd);
  }
}

// Each pixel of the rows adds up what every arm brings it: step k of an arm
// reaches it from the source k steps back along the arm, when that source is
// inside the rectangle and the pixel passes the arm's border rule (as the
// spread writes it then, whatever the order: the sum saturates at 255).
void TwincleStarFastPasses::Gather(int32_t rowBegin, int32_t rowEnd) const {
  const int32_t w = target_.width, h = target_.height;
  for (int32_t y = rowBegin; y < rowEnd; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      Pixel32& out = target_.destination[target_.Index(y, x)];
      int64_t red = out.r, green = out.g, blue = out.b;
      bool lit = false, full = false;
      for (const TwincleStarArm& arm : *star_.steps) {
        if (full) break;
        if (!Passes(arm.sx, x, w) || !Passes(arm.sy, y, h)) continue;
        const size_t n = arm.dx.size();
        for (size_t k = 0; k < n; ++k) {
          // The source moves away from the pixel along both axes: once
          // outside the rectangle, it stays outside.
          const int64_t qx = int64_t{x} - arm.dx[k], qy = int64_t{y} - arm.dy[k];
          if (qx < 0 || qx >= w || qy < 0 || qy >= h) break;
          const Pixel32 p = target_.source[target_.Index(static_cast<int32_t>(qy), static_cast<int32_t>(qx))];
          if (!IsSource(p)) continue;
          const auto step = static_cast<int64_t>(k);
          lit = true;
          red += Clamp255(TwincleStepAmount(start_[p.r], decrement_, step));
          green += Clamp255(TwincleStepAmount(start_[p.g], decrement_, step));
          blue += Clamp255(TwincleStepAmount(start_[p.b], decrement_, step));
          if (red >= 255 && green >= 255 && blue >= 255) {
            full = true;
            break;
          }
        }
      }
      const auto channel = [](int64_t sum) { return static_cast<uint8_t>(std::min<int64_t>(sum, 255)); };
      if (lit) out = Pixel32{channel(blue), channel(green), channel(red), 255};
    }
  }
}

void TwincleStarFastPasses::Spread(int32_t rowBegin, int32_t rowEnd) const {
  const int64_t first = std::max<int64_t>(0, rowBegin - reach_);
  const int64_t end = std::min<int64_t>(target_.height, int64_t{rowEnd} + reach_);
  for (int64_t i = first; i < end; ++i) {
    if (rowSources_[static_cast<size_t>(i)] == 0) continue;
    const auto row = static_cast<int32_t>(i);
    for (int32_t j = 0; j < target_.width; ++j) {
      const Pixel32 p = target_.source[target_.Index(row, j)];
      if (IsSource(p)) CastStar(target_, star_, p, j, row, rowBegin, rowEnd);
    }
  }
}

namespace {

// Whether the arms are the Cross pattern's: four along the axes, one each
// way, every step exactly one pixel further, all of the same length (Range
// steps, or more than the border rule lets any arm take in the rectangle).
bool ArmsAreCross(const std::vector<TwincleStarArm>& arms) {
  if (arms.size() != 4) return false;
  bool seen[4] = {};
  for (const TwincleStarArm& arm : arms) {
    if ((arm.sx == 0) == (arm.sy == 0) || arm.dx.size() != arms[0].dx.size()) return false;
    for (size_t k = 0; k < arm.dx.size(); ++k)
      if (arm.dx[k] != static_cast<int64_t>(k) * arm.sx || arm.dy[k] != static_cast<int64_t>(k) * arm.sy) return false;
    const int way = arm.sx > 0 ? 0 : arm.sx < 0 ? 1 : arm.sy > 0 ? 2 : 3;
    if (seen[way]) return false;
    seen[way] = true;
  }
  return true;
}

}  // namespace

void RenderTwincleStar(const ImageView& image, const FilterRect& rect, const TwincleStarSettings& star,
                       const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
  const RenderTarget target = MakeTarget(image, rect);
  TwincleStarSettings run = star;
  run.steps = std::make_shared<const std::vector<TwincleStarArm>>(TwincleStarArms(star, target.width, target.height));
  if (!options.reference && ArmsAreCross(*run.steps)) {
    TwincleSettings cross = star.settings;
    cross.Hoko = kCross;
    RenderTwincle(image, rect, cross, drawColor, options, progress);
    return;
  }
  RenderByPasses<TwincleStarSettings, TwincleFirstPassRow, TwincleStarSecondPassRow, TwincleStarFastPasses>(
      image, rect, run, drawColor, options, progress);
}

}  // namespace velune
