// The Flare renderer as the plain algorithm: a copy pass and a glow pass, row
// by row. It is the reference that faster renderers are proven equal to, and
// the one home of Flare's rules: the copy of a pixel, the glow box and disc,
// the ring of an offset, its weight and the amounts. The fast renderer builds
// its tables from these functions.
#pragma once

#include <cstdint>

#include "framework/host_types.h"
#include "framework/render_frame.h"
#include "settings/settings.h"

namespace velune {

// The light amount of one channel of a source: Value × v / 80 with the
// quotient truncated, as a single-precision real of at least 1. The product is
// formed in 64 bits, so that every Value gives a defined amount that grows
// with Value.
float FlareChannelAmount(int32_t value, uint8_t channel);

// The glow box of a source: the offsets from -Range to Range - 1 from it, on
// both axes (lower bound inclusive, upper bound exclusive).
inline int64_t FlareBoxLow(int64_t range) { return -range; }
inline int64_t FlareBoxHigh(int64_t range) { return range - 1; }

// The ring of an offset whose squared length is s: s / Range, truncated. The
// glow disc holds the offsets of the box whose ring is at most Range, that is
// those with s < FlareDiscEnd(Range). Range > 0.
inline int64_t FlareRing(int64_t s, int64_t range) { return s / range; }
inline int64_t FlareDiscEnd(int64_t range) { return range * (range + 1); }

// The weight of a ring: (Range - ring) / Range in double precision.
inline double FlareRingWeight(int64_t range, int64_t ring) {
  return static_cast<double>(range - ring) / static_cast<double>(range);
}

// weight × amount in double precision, truncated toward zero. Anything of 255
// or more saturates a channel whatever it held, so it is handed on as 255.
inline uint32_t FlareWeightedAmount(double weight, float amount) {
  const double product = weight * static_cast<double>(amount);
  return product >= 255.0 ? 255u : static_cast<uint32_t>(product);
}

// The copy pass's value of a pixel: fully transparent pixels cleared.
inline Pixel32 FlareCopyPixel(Pixel32 p) { return p.a == 0 ? Pixel32{0, 0, 0, 0} : p; }

// Copy pass, row i: source to destination.
void FlareCopyRow(const RenderTarget& target, int32_t i);

// Glow pass, row i: every light source of source row i adds its glow disc.
void FlareGlowRow(const RenderTarget& target, const FlareSettings& settings, const DrawColor& drawColor,
                  int32_t i);

}  // namespace velune
