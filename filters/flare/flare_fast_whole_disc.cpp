// Whole discs, 16 pixels at a time: for small discs whose gathers would look
// at a good part of the disc anyway, the band's sums are built level by
// level with saturating byte adds (SSE2) over planes of the source rows'
// amounts. The saturating sums end as min(255, the whole sum), as the
// gather's do. Without SSE2 the way does not apply.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filters/flare/flare_fast_internal.h"

namespace velune {

using namespace flare_fast;

bool FlareFastPasses::Plan::SumWholeDiscs(int32_t rowBegin, int32_t rowEnd) const {
#if defined(__SSE2__)
  // Only for discs whose every offset is in the list, and small ones.
  if (nearLimit < discLimit || offsets.size() > kWholeDiscMaxOffsets) return false;
  // Planes of the source rows the band reaches, padded with non-sources:
  // plane(i, j) at (i - iFirst) * stride + padLeft + j.
  const int64_t iFirst = static_cast<int64_t>(rowBegin) - offsetRowMax;
  const int64_t planeRows = static_cast<int64_t>(rowEnd) - 1 - offsetRowMin - iFirst + 1;
  const int64_t padLeft = offsetColMax;
  const int64_t blocks = (static_cast<int64_t>(w) + kWholeDiscLanes - 1) / kWholeDiscLanes;
  const int64_t stride = padLeft + blocks * kWholeDiscLanes + kWholeDiscLanes - offsetColMin;
  const int64_t bandRows = rowEnd - rowBegin;
  const size_t planeSize = static_cast<size_t>(planeRows * stride);
  const size_t accSize = static_cast<size_t>(bandRows * blocks * kWholeDiscLanes);
  std::vector<uint8_t> planes, acc;
  try {
    planes.assign(planeSize * 4, 0);  // red, green, blue amounts of one level; the source mask
    acc.assign(accSize * 4, 0);       // red, green, blue sums; lit
  } catch (const std::exception&) {
    return false;
  }
  uint8_t* mask = planes.data() + 3 * planeSize;
  for (int64_t i = std::max<int64_t>(0, iFirst); i < std::min<int64_t>(h, iFirst + planeRows); ++i) {
    const Pixel32* row = src + i * pitch;
    uint8_t* m = mask + (i - iFirst) * stride + padLeft;
    for (int32_t j = 0; j < w; ++j) m[j] = IsSource(row[j]) ? 0xFF : 0;
  }
  // Offsets as distances in the plane, from the pixel back to its source.
  const size_t count = offsets.size();
  std::vector<ptrdiff_t> back;
  try {
    back.resize(count);
  } catch (const std::exception&) {
    return false;
  }
  for (size_t n = 0; n < count; ++n) back[n] = -static_cast<ptrdiff_t>(offsets[n].di * stride + offsets[n].dj);
  const auto origin = [&](int32_t k) { return (k - iFirst) * stride + padLeft; };

  // Lit: some source anywhere in the disc, the rim included.
  uint8_t* lit = acc.data() + 3 * accSize;
  for (int32_t k = rowBegin; k < rowEnd; ++k) {
    const uint8_t* at = mask + origin(k);
    uint8_t* out = lit + (k - rowBegin) * blocks * kWholeDiscLanes;
    for (int64_t x = 0; x < blocks * kWholeDiscLanes; x += kWholeDiscLanes) {
      __m128i any = _mm_setzero_si128();
      for (size_t n = 0; n < count; ++n)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + x + back[n])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), any);
    }
  }
  // Level by level (the list is sorted, so each level's offsets are
  // consecutive): the planes of that level's amounts, then the saturating
  // byte sums, which end as min(255, the whole sum).
  uint8_t* planeR = planes.data();
  uint8_t* planeG = planeR + planeSize;
  uint8_t* planeB = planeG + planeSize;
  for (size_t first = 0; first < count;) {
    const int32_t level = offsets[first].ring;
    size_t last = first;
    while (last < count && offsets[last].ring == level) ++last;
    const uint8_t* table = AmountsOf(level);
    bool any = false;
    for (size_t v = 0; v < kValues && !any; ++v) any = table[v] != 0;
    if (any) {
      for (int64_t i = std::max<int64_t>(0, iFirst); i < std::min<int64_t>(h, iFirst + planeRows); ++i) {
        const Pixel32* row = src + i * pitch;
        const int64_t at = (i - iFirst) * stride + padLeft;
        const uint8_t* m = mask + at;
        for (int32_t j = 0; j < w; ++j) {
          const Pixel32 px = row[j];
          const uint8_t keep = m[j];
          planeR[at + j] = table[px.r] & keep;
          planeG[at + j] = table[px.g] & keep;
          planeB[at + j] = table[px.b] & keep;
        }
      }
      for (int32_t k = rowBegin; k < rowEnd; ++k) {
        const int64_t o = origin(k);
        uint8_t* sums = acc.data() + (k - rowBegin) * blocks * kWholeDiscLanes;
        for (int64_t x = 0; x < blocks * kWholeDiscLanes; x += kWholeDiscLanes) {
          __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x));
          __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + accSize + x));
          __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 2 * accSize + x));
          for (size_t n = first; n < last; ++n) {
            const ptrdiff_t d = static_cast<ptrdiff_t>(o + x) + back[n];
            r = _mm_adds_epu8(r, _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeR + d)));
            g = _mm_adds_epu8(g, _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeG + d)));
            b = _mm_adds_epu8(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(planeB + d)));
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + x), r);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + accSize + x), g);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 2 * accSize + x), b);
        }
      }
    }
    first = last;
  }
  for (int32_t k = rowBegin; k < rowEnd; ++k) {
    const size_t row = static_cast<size_t>((k - rowBegin) * blocks * kWholeDiscLanes);
    Pixel32* out = dst + k * pitch;
    for (int32_t l = 0; l < w; ++l) {
      const size_t n = row + static_cast<size_t>(l);
      if (lit[n] == 0) continue;
      out[l] = AddLight(out[l], acc[n], acc[accSize + n], acc[2 * accSize + n]);
    }
  }
  return true;
#else
  (void)rowBegin;
  (void)rowEnd;
  return false;
#endif
}

}  // namespace velune
