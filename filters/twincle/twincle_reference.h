// The Twincle renderer as the plain algorithm: the first pass, then for every
// light source its straight arms (CastStreaks) and, for the six-arm pattern,
// its oblique arms (AddObliqueArms). It is the reference that faster renderers
// are proven equal to.
#pragma once

#include <cstdint>

#include "framework/filter_base.h"
#include "settings/settings.h"

namespace velune {

// First pass, row i: transparent pixels cleared, semi-transparent ones scaled
// by their alpha, opaque ones copied.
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

// The oblique arms climb two rows for every three columns, and take the steps
// below Range × the square root of three halved.
constexpr double kObliqueRowsPerColumn = 0.6666666666666666;
constexpr double kObliqueStepFactor = 0.8660254037844386;

// The arms of one source at buffer (sx, sy), rectangle position (rx, ry).
void CastStreaks(const RenderTarget& target, const TwincleSettings& settings, Pixel32 source, int32_t sx,
                 int32_t sy, int32_t rx, int32_t ry);

// The four oblique arms of the six-arm pattern, with the amounts the straight
// arms left behind (red, green, blue; each at least 1).
void AddObliqueArms(const RenderTarget& target, const TwincleSettings& settings, int32_t sx, int32_t sy,
                    int32_t rx, int32_t ry, int64_t red, int64_t green, int64_t blue);

}  // namespace velune
