/*
 * Renders Twincle one row at a time in two passes. The first pass fills the destination from the
 * target's base pixels; the second looks for light sources in target.source and adds their arms
 * onto that destination, so a row's light may land on other rows and the first pass must be
 * complete by then. For each source the straight arms run first, because the amounts they end with
 * feed the oblique arms. Edge limits are worked out in rectangle positions, while the writes use
 * buffer positions.
 */
#include "filters/twincle/twincle_reference.h"

#include <algorithm>

#include "framework/light.h"

namespace velune {

namespace {

// The diagonal arms take the steps below Range × this constant, truncated. It
// is not the double nearest to the square root of one half; the two differ
// for a few large ranges, the first being 27720.
constexpr double kDiagonalFactor = 0.707106782373095;

// Amounts of 255 or more saturate a channel whatever it held, so they are
// handed to AddLight as 255, which gives the same pixel.
uint32_t Clamp255(int64_t amount) { return amount >= 255 ? 255u : static_cast<uint32_t>(amount); }

// Takes buffer coordinates and checks no bounds: callers must have applied the edge limits
// already.
void Light(const RenderTarget& target, int64_t row, int64_t column, int64_t red, int64_t green, int64_t blue) {
  Pixel32& p = target.destination[static_cast<ptrdiff_t>(row) * target.pitch + static_cast<ptrdiff_t>(column)];
  p = AddLight(p, Clamp255(red), Clamp255(green), Clamp255(blue));
}

}  // namespace

// With channel 200 and alpha 128, 25600 / 255 gives 100. The quotient is at most 255, so the
// narrowing loses nothing; alpha itself is kept.
Pixel32 TwincleScaledByAlpha(Pixel32 p) {
  return Pixel32{static_cast<uint8_t>(p.b * p.a / 255), static_cast<uint8_t>(p.g * p.a / 255),
                 static_cast<uint8_t>(p.r * p.a / 255), p.a};
}

// Channel 200 with Value 30 starts at 150. A channel of 0, or a negative Value, still starts at 1.
int64_t TwincleStartAmount(uint8_t channel, int32_t value) {
  const int64_t amount = static_cast<int64_t>(channel) * value / 40;
  return amount < 1 ? 1 : amount;
}

// Range 100 gives 70, so diagonal arms take steps 0 to 69.
int32_t TwincleDiagonalLimit(int32_t range) {
  return static_cast<int32_t>(static_cast<double>(range) * kDiagonalFactor);
}

// Rounds up, since steps must lie strictly below the limit: Range 10 gives 8.66, hence 9 steps, 0
// to 8. A limit that is already whole is itself the count.
int64_t TwincleObliqueSteps(int32_t range) {
  const double limit = static_cast<double>(range) * kObliqueStepFactor;
  if (limit <= 0) return 0;
  const int64_t whole = static_cast<int64_t>(limit);
  return static_cast<double>(whole) < limit ? whole + 1 : whole;
}

// Step 4 lies 2.67 rows away: rows is 2 and about 0.67 of the amount goes to the far pixel.
TwincleObliqueStep TwincleObliqueStepAt(int64_t s) {
  const double t = static_cast<double>(s) * kObliqueRowsPerColumn;
  const int64_t rows = static_cast<int64_t>(t);
  return TwincleObliqueStep{rows, t - static_cast<double>(rows)};
}

void TwincleFirstPassRow(const RenderTarget& target, int32_t i) {
  for (int32_t j = 0; j < target.width; ++j) {
    const ptrdiff_t at = target.Index(i, j);
    target.destination[at] = TwincleFirstPassPixel(target.Base()[at]);
  }
}

void TwincleSecondPassRow(const RenderTarget& target, const TwincleSettings& settings,
                          const DrawColor& drawColor, int32_t i) {
  for (int32_t j = 0; j < target.width; ++j) {
    const Pixel32 p = target.source[target.Index(i, j)];
    if (!IsLightSource(p, settings.Replace, drawColor)) continue;
    CastStreaks(target, settings, p, target.left + j, target.top + i, j, i);
  }
}

void CastStreaks(const RenderTarget& target, const TwincleSettings& settings, Pixel32 source, int32_t sx,
                 int32_t sy, int32_t rx, int32_t ry) {
  const int64_t range = settings.Range;
  const int64_t startRed = TwincleStartAmount(source.r, settings.Value);
  const int64_t startGreen = TwincleStartAmount(source.g, settings.Value);
  const int64_t startBlue = TwincleStartAmount(source.b, settings.Value);
  const int64_t decrement = TwincleDecrement(settings.Range);
  const int64_t diagonalLimit = TwincleDiagonalLimit(settings.Range);

  // Each arm's last step that passes its edge tests, -1 for an arm the
  // pattern does not draw.
  int64_t lastStep[kTwincleArmCount];
  // An upward arm from row 2 gets 1, so it writes rows 2 and 1 but not row 0. From row 0 it gets
  // -1 and skips even the source's own pixel.
  for (int a = 0; a < kTwincleArmCount; ++a) {
    const TwincleArm& arm = kTwincleArms[a];
    lastStep[a] = !TwincleDraws(settings.Hoko, arm.kind)
                      ? -1
                      : std::min(TwincleStepsFree(arm.dy, ry, target.height), TwincleStepsFree(arm.dx, rx, target.width));
    if (arm.kind == TwincleArmKind::kDiagonal) lastStep[a] = std::min(lastStep[a], diagonalLimit - 1);
  }

  // Declared outside the loop because the values of step Range are passed on to the oblique arms.
  // The loop therefore runs to the end even when every arm has already stopped at an edge.
  int64_t red = startRed, green = startGreen, blue = startBlue;
  for (int64_t k = 0; k <= range; ++k) {
    red = TwincleStepAmount(startRed, decrement, k);
    green = TwincleStepAmount(startGreen, decrement, k);
    blue = TwincleStepAmount(startBlue, decrement, k);
    for (int a = 0; a < kTwincleArmCount; ++a)
      if (k <= lastStep[a]) Light(target, sy + kTwincleArms[a].dy * k, sx + kTwincleArms[a].dx * k, red, green, blue);
  }

  if (settings.Hoko == kSnowCross) AddObliqueArms(target, settings, sx, sy, rx, ry, red, green, blue);
}

void AddObliqueArms(const RenderTarget& target, const TwincleSettings& settings, int32_t sx, int32_t sy,
                    int32_t rx, int32_t ry, int64_t red, int64_t green, int64_t blue) {
  // These amounts stay the same for every oblique step, so the oblique arms do not fade. With
  // amount 49 at step 4, the far pixel gets 36 and the near one 20.
  const double amounts[3] = {static_cast<double>(red), static_cast<double>(green), static_cast<double>(blue)};
  const int64_t steps = TwincleObliqueSteps(settings.Range);
  for (int64_t s = 0; s < steps; ++s) {
    const TwincleObliqueStep step = TwincleObliqueStepAt(s);
    int64_t far[3];
    int64_t near[3];
    for (int c = 0; c < 3; ++c) {
      far[c] = TwincleObliqueShare(step.fraction, amounts[c]);
      near[c] = TwincleObliqueShare(1.0 - step.fraction, amounts[c]);
    }
    for (const TwincleArm& arm : kTwincleArms) {
      if (arm.kind != TwincleArmKind::kDiagonal) continue;
      // The row test is made for the near pixel, which must be off the edge, so the far pixel one
      // row further is still inside. Unlike a straight arm, an oblique one can thus write the edge
      // row.
      if (s > TwincleStepsFree(arm.dx, rx, target.width) || step.rows > TwincleStepsFree(arm.dy, ry, target.height))
        continue;
      Light(target, sy + arm.dy * (step.rows + 1), sx + arm.dx * s, far[0], far[1], far[2]);
      Light(target, sy + arm.dy * step.rows, sx + arm.dx * s, near[0], near[1], near[2]);
    }
  }
}

}  // namespace velune
