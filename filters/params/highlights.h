// The light a pixel emits under the highlight and colour controls: the
// picture every render with a threshold, a knee or a tint takes its light
// sources from.
//
// Brightness is the brightest channel, max(R, G, B): the channel nearest to
// clipping is what makes a lamp, a coloured one (a red tail light, a blue
// sign) as much as a white one, where a luma would let a saturated light
// sink below a grey sky. It is also exact in 8 bits, and 0 exactly for the
// black pixels that the source rule has always skipped, so threshold 0 with
// anything is that rule.
//
// The knee: above the threshold t the light grows over the softness s as
// smoothstep(x) = x² (3 − 2x), x = (brightness − t) / s, from nothing at t
// to full at t + s, with no step in the light or in its slope at either
// end. Softness 0 is a hard threshold: full light just above it. Threshold
// 0 has no knee: every source shines in full, whatever the softness, so
// that threshold 0 alone gives the settings file's results.
#pragma once

#include <cstdint>

#include "filters/params/filter_params.h"
#include "framework/host_types.h"

namespace velune {

// max(R, G, B).
inline uint8_t Brightness(Pixel32 p) {
  const uint8_t rg = p.r > p.g ? p.r : p.g;
  return rg > p.b ? rg : p.b;
}

// The share of its light a pixel of brightness v emits, 0 .. 1.
double KneeWeight(int32_t brightness, int32_t threshold, int32_t softness);

// What a light source p emits (opaque), or transparent black when it emits
// nothing. tint is in the pixel's own channel order.
Pixel32 EmittedLight(Pixel32 p, int32_t threshold, int32_t softness, int32_t lightColor, const DrawColor& tint);

}  // namespace velune
