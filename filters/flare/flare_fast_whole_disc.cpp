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

#if defined(__SSE2__)
namespace {

// The scratch of one band's tiles, taken once for the widest tile: planes of
// the source rows the band reaches (red, green, blue amounts of one level,
// and the source mask), the band's sums (red, green, blue, and lit), and the
// offsets as distances in the planes.
struct WholeDiscScratch {
  std::vector<uint8_t> planes;
  std::vector<uint8_t> acc;
  std::vector<ptrdiff_t> back;
};

}  // namespace
#endif

bool FlareFastPasses::Plan::SumWholeDiscs(int32_t rowBegin, int32_t rowEnd) const {
#if defined(__SSE2__)
  // Only for discs whose every offset is in the list, and small ones.
  if (nearLimit < discLimit || offsets.size() > kWholeDiscMaxOffsets) return false;
  const int64_t tileWidth = std::min<int64_t>(w, kWholeDiscTileColumns);
  WholeDiscScratch scratch;
  try {
    const int64_t blocks = (tileWidth + kWholeDiscLanes - 1) / kWholeDiscLanes;
    const int64_t stride = offsetColMax + blocks * kWholeDiscLanes + kWholeDiscLanes - offsetColMin;
    const int64_t planeRows = static_cast<int64_t>(rowEnd - rowBegin) + offsetRowMax - offsetRowMin;
    scratch.planes.resize(static_cast<size_t>(planeRows * stride) * 4);
    scratch.acc.resize(static_cast<size_t>((rowEnd - rowBegin) * blocks * kWholeDiscLanes) * 4);
    scratch.back.resize(offsets.size());
  } catch (const std::exception&) {
    return false;  // nothing written: the band is gathered
  }
  for (int64_t x0 = 0; x0 < w; x0 += tileWidth)
    SumWholeDiscTile(rowBegin, rowEnd, x0, std::min<int64_t>(tileWidth, w - x0), &scratch);
  return true;
#else
  (void)rowBegin;
  (void)rowEnd;
  return false;
#endif
}

#if defined(__SSE2__)
void FlareFastPasses::Plan::SumWholeDiscTile(int32_t rowBegin, int32_t rowEnd, int64_t x0, int64_t tileWidth,
                                             void* scratchSpace) const {
  WholeDiscScratch& scratch = *static_cast<WholeDiscScratch*>(scratchSpace);
  // Planes of the source rows the band reaches and of the source columns the
  // tile's pixels reach, padded with non-sources: plane(i, j) at
  // (i - iFirst) * stride + padLeft + (j - x0).
  const int64_t iFirst = static_cast<int64_t>(rowBegin) - offsetRowMax;
  const int64_t planeRows = static_cast<int64_t>(rowEnd) - 1 - offsetRowMin - iFirst + 1;
  const int64_t padLeft = offsetColMax;
  const int64_t blocks = (tileWidth + kWholeDiscLanes - 1) / kWholeDiscLanes;
  const int64_t stride = padLeft + blocks * kWholeDiscLanes + kWholeDiscLanes - offsetColMin;
  const int64_t bandRows = rowEnd - rowBegin;
  const size_t planeSize = static_cast<size_t>(planeRows * stride);
  const size_t accSize = static_cast<size_t>(bandRows * blocks * kWholeDiscLanes);
  std::fill(scratch.planes.begin(), scratch.planes.begin() + static_cast<ptrdiff_t>(planeSize * 4), uint8_t{0});
  std::fill(scratch.acc.begin(), scratch.acc.begin() + static_cast<ptrdiff_t>(accSize * 4), uint8_t{0});
  // The source columns that some pixel of the tile reaches.
  const int64_t jBegin = std::max<int64_t>(0, x0 - padLeft);
  const int64_t jEnd = std::min<int64_t>(w, x0 + blocks * kWholeDiscLanes - offsetColMin);
  const int64_t iBegin = std::max<int64_t>(0, iFirst), iEnd = std::min<int64_t>(h, iFirst + planeRows);
  uint8_t* mask = scratch.planes.data() + 3 * planeSize;
  for (int64_t i = iBegin; i < iEnd; ++i) {
    const Pixel32* row = src + i * pitch;
    const int64_t at = (i - iFirst) * stride + padLeft - x0;  // plus j: plane(i, j)
    for (int64_t j = jBegin; j < jEnd; ++j) mask[at + j] = IsSource(row[j]) ? 0xFF : 0;
  }
  const size_t count = offsets.size();
  ptrdiff_t* back = scratch.back.data();
  for (size_t n = 0; n < count; ++n) back[n] = -static_cast<ptrdiff_t>(offsets[n].di * stride + offsets[n].dj);
  const auto origin = [&](int32_t k) { return (k - iFirst) * stride + padLeft; };

  // Lit: some source anywhere in the disc, the rim included.
  uint8_t* lit = scratch.acc.data() + 3 * accSize;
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
  uint8_t* planeR = scratch.planes.data();
  uint8_t* planeG = planeR + planeSize;
  uint8_t* planeB = planeG + planeSize;
  uint8_t* acc = scratch.acc.data();
  for (size_t first = 0; first < count;) {
    const int32_t level = offsets[first].ring;
    size_t last = first;
    while (last < count && offsets[last].ring == level) ++last;
    const uint8_t* table = AmountsOf(level);
    bool any = false;
    for (size_t v = 0; v < kValues && !any; ++v) any = table[v] != 0;
    if (any) {
      for (int64_t i = iBegin; i < iEnd; ++i) {
        const Pixel32* row = src + i * pitch;
        const int64_t at = (i - iFirst) * stride + padLeft - x0;
        for (int64_t j = jBegin; j < jEnd; ++j) {
          const Pixel32 px = row[j];
          const uint8_t keep = mask[at + j];
          planeR[at + j] = table[px.r] & keep;
          planeG[at + j] = table[px.g] & keep;
          planeB[at + j] = table[px.b] & keep;
        }
      }
      for (int32_t k = rowBegin; k < rowEnd; ++k) {
        const int64_t o = origin(k);
        uint8_t* sums = acc + (k - rowBegin) * blocks * kWholeDiscLanes;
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
    Pixel32* out = dst + k * pitch + x0;
    for (int64_t l = 0; l < tileWidth; ++l) {
      const size_t n = row + static_cast<size_t>(l);
      if (lit[n] == 0) continue;
      out[l] = AddLight(out[l], acc[n], acc[accSize + n], acc[2 * accSize + n]);
    }
  }
}
#endif

}  // namespace velune
