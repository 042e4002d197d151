// The Twincle renderer as the plain algorithm: the first pass, then for every
// light source its straight arms (CastStreaks) and, for the six-arm pattern,
// its oblique arms (AddObliqueArms). It is the reference that faster renderers
// are proven equal to, and the one home of Twincle's rules: the first pass of
// a pixel, the arms of each pattern and where they may write, the amounts of
// each step, and the oblique steps with their shares. The fast renderer
// builds its tables from these.
#pragma once

#include <cstdint>

#include "framework/host_types.h"
#include "framework/render_frame.h"
#include "settings/settings.h"

namespace velune {

// A semi-transparent pixel's colour scaled by its alpha: channel × alpha /
// 255, truncated. Out of line, so that loops over mostly opaque pixels stay
// branches around it rather than doing its divisions for every pixel.
Pixel32 TwincleScaledByAlpha(Pixel32 p);

// The first pass's value of a pixel: transparent pixels cleared,
// semi-transparent ones scaled by their alpha, opaque ones copied.
inline Pixel32 TwincleFirstPassPixel(Pixel32 p) {
  if (p.a == 255) return p;
  if (p.a == 0) return Pixel32{0, 0, 0, 0};
  return TwincleScaledByAlpha(p);
}

// First pass, row i.
void TwincleFirstPassRow(const RenderTarget& target, int32_t i);

// Second pass, row i: CastStreaks for every light source of source row i.
void TwincleSecondPassRow(const RenderTarget& target, const TwincleSettings& settings,
                          const DrawColor& drawColor, int32_t i);

// The diagonal arms are drawn only for steps below this: Range × 0.707106782373095,
// truncated. The constant is not the double nearest to the square root of one
// half; the two give different limits for a few large ranges, the first 27720.
int32_t TwincleDiagonalLimit(int32_t range);

// The amount a source's channel starts its arms with: channel × Value / 40,
// truncated, at least 1. The product is formed in 64 bits, so every Value
// gives a defined amount that grows with Value.
int64_t TwincleStartAmount(uint8_t channel, int32_t value);

// What every step takes off the amount: Range / 255, at least 1.
inline int64_t TwincleDecrement(int32_t range) { return range / 255 < 1 ? 1 : range / 255; }

// The amount of step k (0, 1, ...) of an arm that started with `start`: the
// decrement taken k + 1 times, the amount never below 1.
inline int64_t TwincleStepAmount(int64_t start, int64_t decrement, int64_t k) {
  const int64_t amount = start - (k + 1) * decrement;
  return amount < 1 ? 1 : amount;
}

// The straight arms. An arm moves by (dy, dx) rows and columns per step.
enum class TwincleArmKind { kVertical, kHorizontal, kDiagonal };

struct TwincleArm {
  int32_t dy;
  int32_t dx;
  TwincleArmKind kind;
};

inline constexpr TwincleArm kTwincleArms[] = {
    {-1, 0, TwincleArmKind::kVertical},   {1, 0, TwincleArmKind::kVertical},
    {0, -1, TwincleArmKind::kHorizontal}, {0, 1, TwincleArmKind::kHorizontal},
    {-1, -1, TwincleArmKind::kDiagonal},  {-1, 1, TwincleArmKind::kDiagonal},
    {1, -1, TwincleArmKind::kDiagonal},   {1, 1, TwincleArmKind::kDiagonal},
};
inline constexpr int kTwincleArmCount = static_cast<int>(sizeof kTwincleArms / sizeof kTwincleArms[0]);

// Whether the pattern draws the arms of a kind: Cross vertical and horizontal,
// SunnyCross all three, SnowCross vertical (and the oblique arms),
// DiagonalCross diagonal; any other value as SnowCross's straight arms.
constexpr bool TwincleDraws(int32_t hoko, TwincleArmKind kind) {
  switch (kind) {
    case TwincleArmKind::kVertical: return hoko != kDiagonalCross;
    case TwincleArmKind::kHorizontal: return hoko == kCross || hoko == kSunnyCross;
    case TwincleArmKind::kDiagonal: return hoko == kSunnyCross || hoko == kDiagonalCross;
  }
  return false;
}

// An arm moving in direction d (-1, 0 or 1) along an axis of the given size
// writes a pixel at position p of that axis only when the pixel is off the
// edge it moves towards: p > 0 moving back, p < size - 1 moving on. This is
// the largest number of steps n with p ± n still passing that test (very
// large when the arm does not move along the axis; -1 when p itself fails).
constexpr int64_t TwincleStepsFree(int32_t d, int64_t p, int64_t size) {
  if (d < 0) return p - 1;
  if (d > 0) return size - 2 - p;
  return INT64_MAX / 4;
}

// The oblique arms climb two rows for every three columns, and take the steps
// below Range × the square root of three halved.
constexpr double kObliqueRowsPerColumn = 0.6666666666666666;
constexpr double kObliqueStepFactor = 0.8660254037844386;

// The number of oblique steps: the whole s >= 0 below Range × kObliqueStepFactor.
int64_t TwincleObliqueSteps(int32_t range);

// Oblique step s: its column offset is s, its near pixel lies `rows` rows
// from the source and its far pixel one row further; `fraction` is the part
// of the amount that goes to the far pixel.
struct TwincleObliqueStep {
  int64_t rows;
  double fraction;
};
TwincleObliqueStep TwincleObliqueStepAt(int64_t s);

// The amount an oblique pixel gets: its share (fraction for the far pixel,
// 1 - fraction for the near one) of the arm's amount, plus 4, truncated.
inline int64_t TwincleObliqueShare(double share, double amount) {
  return static_cast<int64_t>(share * amount + 4.0);
}

// The arms of one source at buffer (sx, sy), rectangle position (rx, ry).
void CastStreaks(const RenderTarget& target, const TwincleSettings& settings, Pixel32 source, int32_t sx,
                 int32_t sy, int32_t rx, int32_t ry);

// The four oblique arms of the six-arm pattern, with the amounts the straight
// arms left behind (red, green, blue; each at least 1). They move as the
// diagonal arms of kTwincleArms do, rows and columns by their own steps.
void AddObliqueArms(const RenderTarget& target, const TwincleSettings& settings, int32_t sx, int32_t sy,
                    int32_t rx, int32_t ry, int64_t red, int64_t green, int64_t blue);

}  // namespace velune
