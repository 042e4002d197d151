// Gathering: every pixel of a band visits the sources around it, nearest
// first, and stops once every channel is saturated or can get nothing more.
// Cheap when sources are dense and bright. The nearest offsets come from a
// list (flat arrays, sorted by distance); beyond the list the disc is walked
// row by row; once two channels are done the third is followed alone.
#include <algorithm>
#include <cstdint>

#include "filters/flare/flare_fast_internal.h"

namespace velune {

using namespace flare_fast;

namespace {
// Offsets visited between two tests of whether the pixel is done: the tests
// cost about as much as a visit.
constexpr size_t kVisitsPerTest = 8;
}  // namespace

// The light that reaches pixel (k, l), visited nearest source first until
// every channel is at 255 and the pixel is known to be lit. Writes the
// result when asked; returns the number of offsets looked at, stopping once
// that reaches budget. kClip: some offsets may fall outside the rectangle.
template <bool kClip>
int64_t FlareFastPlan::Gather(int32_t k, int32_t l, bool write, const ChannelReach& reach,
                                      int64_t budget) const {
  Pixel32* out = dst + k * pitch + l;
  const Pixel32 base = *out;
  const int32_t need[kChannels] = {255 - base.r, 255 - base.g, 255 - base.b};
  // The sums stay in registers in the loops below.
  int32_t sumR = 0, sumG = 0, sumB = 0;
  bool lit = false;
  bool finished = false;
  const Pixel32* at = src + k * pitch + l;
  const size_t count = offsets.size();
  const auto outside = [&](size_t n) {
    const Offset& o = offsets[n];
    const int32_t i = k - o.di, j = l - o.dj;
    return i < 0 || i >= h || j < 0 || j >= w;
  };
  size_t n = 0;
  while (n < count) {
    const size_t stop = std::min(count, n + kVisitsPerTest);
    for (; n < stop; ++n) {
      if (kClip && outside(n)) continue;
      const Pixel32 s = at[deltas[n]];
      if (!IsSource(s)) continue;
      lit = true;
      const uint8_t* row = AmountsOf(offsetRings[n]);
      sumR += row[s.r];
      sumG += row[s.g];
      sumB += row[s.b];
    }
    if (static_cast<int64_t>(n) >= budget) {
      finished = true;
      break;
    }
    if (!lit || n >= count) continue;
    // A channel is done once it is saturated or gets nothing from the rings
    // to come; the pixel is done with all three.
    const int32_t next = offsetRings[n];
    const bool doneR = sumR >= need[kRed] || next > reach.level[kRed];
    const bool doneG = sumG >= need[kGreen] || next > reach.level[kGreen];
    const bool doneB = sumB >= need[kBlue] || next > reach.level[kBlue];
    if (doneR && doneG && doneB) {
      finished = true;
      break;
    }
    if (static_cast<int>(doneR) + static_cast<int>(doneG) + static_cast<int>(doneB) == kChannels - 1) {
      // One channel left: follow it alone.
      const int c = !doneR ? kRed : !doneG ? kGreen : kBlue;
      int32_t& sum = c == kRed ? sumR : c == kGreen ? sumG : sumB;
      const uint8_t Pixel32::* channel = kChannelOf[c];
      const int32_t last = reach.level[c];
      const int32_t want = need[c];
      int32_t running = sum;
      for (; n < count && running < want; ++n) {
        const int32_t ring = offsetRings[n];
        if (ring > last) break;
        if (kClip && outside(n)) continue;
        const Pixel32 s = at[deltas[n]];
        if (!IsSource(s)) continue;
        running += AmountsOf(ring)[s.*channel];
      }
      sum = running;
      // Done unless the list ran out before the channel did.
      finished = n < count || nearLimit >= discLimit;
      break;
    }
  }
  int64_t looked = static_cast<int64_t>(n);
  if (!finished && nearLimit < discLimit) {
    int32_t sums[kChannels] = {sumR, sumG, sumB};
    looked += GatherFar(k, l, sums, need, lit, reach, budget - looked);
    sumR = sums[kRed];
    sumG = sums[kGreen];
    sumB = sums[kBlue];
  }
  if (write && lit)
    *out = AddLight(base, static_cast<uint32_t>(sumR), static_cast<uint32_t>(sumG), static_cast<uint32_t>(sumB));
  return looked;
}

// The disc's offsets with nearLimit <= s < discLimit, a row of the disc at a
// time, nearest rows first; each row adds its two spans. The order of the
// additions does not matter, since they only saturate.
int64_t FlareFastPlan::GatherFar(int32_t k, int32_t l, int32_t* sums, const int32_t* need, bool& lit,
                                         const ChannelReach& reach, int64_t budget) const {
  int64_t looked = 0;
  const int64_t diLo = std::max<int64_t>(offsetRowMin, static_cast<int64_t>(k) - h + 1);
  const int64_t diHi = std::min<int64_t>(offsetRowMax, k);
  const int64_t djLo = std::max<int64_t>(offsetColMin, static_cast<int64_t>(l) - w + 1);
  const int64_t djHi = std::min<int64_t>(offsetColMax, l);
  const int64_t aMax = std::max(-diLo, diHi);  // rows of the disc that lie in the rectangle
  for (int64_t a = 0; a <= aMax; ++a) {
    // How far the walk still has to go: the whole disc until the pixel is
    // lit, then only while an unsaturated channel can still get something.
    int64_t end = discLimit;
    if (lit) {
      int64_t last = -1;
      for (int c = 0; c < kChannels; ++c)
        if (sums[c] < need[c]) last = std::max<int64_t>(last, reach.ring[c]);
      if (last < 0) break;
      end = std::min(discLimit, (last + 1) * range);
    }
    if (a * a >= end || looked >= budget) break;
    if ((a < diLo || a > diHi) && (-a < diLo || -a > diHi)) continue;
    const int64_t bHi = FloorSqrt(end - 1 - a * a);
    const int64_t bLo = a * a >= nearLimit ? 0 : FloorSqrt(nearLimit - a * a - 1) + 1;
    if (bLo > bHi) continue;
    const uint32_t* ringRow = RingRow(a);
    for (int side = 0; side < 2; ++side) {
      const int64_t di = side == 0 ? a : -a;
      if (side == 1 && a == 0) break;
      if (di < diLo || di > diHi) continue;
      const Pixel32* row = src + (k - di) * pitch + l;
      // The spans [bLo, bHi] and [-bHi, -bLo] of column offsets, merged when
      // bLo is 0.
      for (int half = 0; half < 2; ++half) {
        int64_t lo = half == 0 ? bLo : -bHi;
        int64_t hi = half == 0 ? bHi : (bLo == 0 ? -1 : -bLo);
        lo = std::max(lo, djLo);
        hi = std::min(hi, djHi);
        if (lo > hi) continue;
        looked += hi - lo + 1;
        for (int64_t dj = lo; dj <= hi; ++dj) {
          const Pixel32 s = row[-dj];
          if (!IsSource(s)) continue;
          lit = true;
          const uint8_t* amount = AmountsOf(LevelAt(ringRow, a, dj < 0 ? -dj : dj));
          sums[kRed] += amount[s.r];
          sums[kGreen] += amount[s.g];
          sums[kBlue] += amount[s.b];
        }
      }
    }
  }
  return looked;
}

int64_t FlareFastPlan::GatherLooks(int32_t k, int32_t l, const ChannelReach& reach, int64_t budget) const {
  return Gather<true>(k, l, false, reach, budget);
}

void FlareFastPlan::GatherBand(int32_t rowBegin, int32_t rowEnd, const ChannelReach& reach) const {
  // Pixels whose every offset of the list lies inside the rectangle skip
  // the clipping tests: rows [kLo, kHi), columns [lLo, lHi).
  const int64_t kLo = offsetRowMax, kHi = static_cast<int64_t>(h) + offsetRowMin;
  const int64_t lLo = offsetColMax, lHi = static_cast<int64_t>(w) + offsetColMin;
  for (int32_t k = rowBegin; k < rowEnd; ++k) {
    const bool rowInside = k >= kLo && k < kHi;
    for (int32_t l = 0; l < w; ++l) {
      if (rowInside && l >= lLo && l < lHi)
        Gather<false>(k, l, true, reach, INT64_MAX);
      else
        Gather<true>(k, l, true, reach, INT64_MAX);
    }
  }
}

}  // namespace velune
