// The two light primitives both filters share: the light-source test and the
// saturating per-channel add that also makes a pixel opaque.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/host_types.h"

namespace velune {

// Replace == 1 means every visible, non-black pixel is a source; any other
// value means only pixels of the drawing colour are (alpha ignored).
inline bool IsLightSource(Pixel32 p, int32_t replace, const DrawColor& drawColor) {
  if (replace == 1) {
    if (p.a == 0) return false;
    return p.b + p.g + p.r != 0;
  }
  return p.r == drawColor.bytes[2] && p.g == drawColor.bytes[1] && p.b == drawColor.bytes[0];
}

#if defined(__SSE2__)
// The brightest colour channel of each of four pixels, in the low byte of
// its 32-bit lane (the other bytes zero).
inline __m128i BrightestOfFour(__m128i p) {
  return _mm_and_si128(_mm_max_epu8(_mm_max_epu8(p, _mm_srli_epi32(p, 8)), _mm_srli_epi32(p, 16)), _mm_set1_epi32(0xFF));
}
#endif

namespace detail {
inline uint8_t SaturatingAdd(uint8_t channel, uint32_t amount) {
  const uint32_t sum = channel + amount;  // wraps modulo 2^32, as the host's arithmetic did
  return sum > 255u ? uint8_t{255} : static_cast<uint8_t>(sum);
}
}  // namespace detail

// Amounts come in the order red, green, blue. The result is always opaque.
inline Pixel32 AddLight(Pixel32 p, uint32_t red, uint32_t green, uint32_t blue) {
  return Pixel32{detail::SaturatingAdd(p.b, blue), detail::SaturatingAdd(p.g, green),
                 detail::SaturatingAdd(p.r, red), 255};
}

}  // namespace velune
