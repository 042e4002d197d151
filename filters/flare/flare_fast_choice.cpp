// The choice between the ways of working a band: one sum for every pixel
// when every disc covers the rectangle, else spread or gather by their
// estimated costs, and for a gather, whole discs when they pay.
#include <algorithm>
#include <cstdint>

#include "filters/flare/flare_fast_internal.h"

namespace velune {

using namespace flare_fast;

namespace {

// A spread's disc row covers on average about this part of the box's width
// (a circle's area over its square's: π/4, rounded up).
constexpr double kDiscRowShare = 0.8;
// The cost model of whole discs, in the units of kGatherLookCost (a
// gather's look is 3), measured on one core on the grey picture (every
// gather done in 8 looks, every block in the first level) at Range 10, 40
// and 100 beside the gather.
struct WholeDiscCost {
  // About this much for each pixel of the band ...
  double perPixel;
  // ... and, for each pixel of the planes (the band's rows and columns and
  // the disc's reach around them), this much for the mask, the lit test and
  // the first level's amounts, and this much for each further level
  // (measured on the bright picture with and without the early stop) ...
  double perPlanePixel;
  double perLevel;
  // ... and this much for each offset summed, per pixel of the band (three
  // saturating adds of 16 lanes).
  double perOffset;
  // A block of 16 pixels stops once its slowest pixel and channel is done:
  // taken as this many times the offsets of an average gather.
  double stopFactor;

  // The offsets a block sums before it stops, for a gather of averageLooks.
  size_t Reached(double averageLooks, double count) const {
    return static_cast<size_t>(std::clamp(averageLooks * stopFactor, 1.0, count));
  }
  // Per pixel of a band: planeShare its planes' pixels per pixel, levels
  // the rings' levels summed, reached the offsets.
  double Of(double planeShare, double levels, size_t reached) const {
    return perPixel + planeShare * (perPlanePixel + (levels - 1) * perLevel) + static_cast<double>(reached) * perOffset;
  }
};
constexpr WholeDiscCost kWholeDiscCost{4.6, 1.4, 0.6, 0.03, 4.0};
// A spread by kernel rows adds each offset's three channels and its lit mark
// 16 at a time, about this many looks per offset, and each disc row costs
// about this many looks besides (measured on one thread: about 18 ns a disc
// row on the bright picture, where neighbouring sources' rows overlap,
// against about 110 ns for a whole gather there).
constexpr double kKernelCostPerOffset = 0.1;
constexpr double kKernelCostPerRow = 12.0;
// A gather's look adds three channels.
constexpr double kGatherLookCost = kChannels;
// Forced gathering takes whole discs for the bands whose first row's hash
// (Knuth's multiplicative hash, the bits above kForcedHashShift) is even, so
// that both ways are exercised.
constexpr uint32_t kForcedHash = 2654435761u;
constexpr unsigned kForcedHashShift = 9;

}  // namespace

FlareFastPlan::ChannelReach FlareFastPlan::ReachOf(int32_t rowBegin, int32_t rowEnd) const {
  uint8_t most[kChannels] = {0, 0, 0};
  ForEachSourceRow(RowsReaching(rowBegin, rowEnd), [&](int64_t i) {
    for (size_t c = 0; c < kChannels; ++c) most[c] = std::max(most[c], rowMax[Slot(i) * kChannels + c]);
  });
  ChannelReach reach{};
  for (size_t c = 0; c < kChannels; ++c) {
    reach.ring[c] = zeroFrom[most[c]] - 1;
    reach.level[c] = LevelOf(reach.ring[c]);
  }
  return reach;
}

// The estimated cost of spreading every source that reaches the band against
// that of gathering at every pixel of it, from a sample of pixels.
GatherEstimate FlareFastPlan::EstimateGatherCost(int32_t rowBegin, int32_t rowEnd,
                                                         const ChannelReach& reach) const {
  if (offsets.empty() || method == FastMethod::kSpread) return GatherEstimate{};
  if (method == FastMethod::kGather) return GatherEstimate{true, -1};
  const int64_t box = 2 * range;  // the box's width and height
  const double span = static_cast<double>(std::min<int64_t>(box, w)) * kDiscRowShare;
  const RowSpan sources = RowsReaching(rowBegin, rowEnd);
  const double perRow = kernels.empty() ? span : span * kKernelCostPerOffset + kKernelCostPerRow;
  const double spread = static_cast<double>(SourcesIn(sources.first, sources.end)) *
                        static_cast<double>(std::min<int64_t>(rowEnd - rowBegin, box)) * perRow;
  return EstimateGather(rowBegin, rowEnd, w, spread,
                        [&](int32_t k, int32_t l, int64_t budget) { return GatherLooks(k, l, reach, budget); });
}

// Summing whole discs 16 pixels at a time pays when the gathers would look
// at more offsets than a block of 16 sums before it stops, its planes
// counted.
bool FlareFastPlan::WholeDiscsPay(int32_t rowBegin, int32_t rowEnd, const GatherEstimate& estimate) const {
  if (method == FastMethod::kGather)
    return ((static_cast<uint32_t>(rowBegin) * kForcedHash) >> kForcedHashShift) % 2 == 0;
  if (offsets.empty()) return false;
  const double bandRows = rowEnd - rowBegin;
  const double tile = static_cast<double>(std::min<int64_t>(w, kWholeDiscTileColumns));
  const double planeShare = (bandRows + offsetRowMax - offsetRowMin) * (tile + offsetColMax - offsetColMin) /
                            (bandRows * tile);
  const double count = static_cast<double>(offsets.size());
  const size_t reached = kWholeDiscCost.Reached(estimate.averageLooks, count);
  const double levels = offsets[reached - 1].ring - offsets[0].ring + 1;
  const double wholeCost = kWholeDiscCost.Of(planeShare, levels, reached);
  return estimate.averageLooks * kGatherLookCost > wholeCost;
}

void FlareFastPlan::WorkBand(int32_t rowBegin, int32_t rowEnd) const {
  if (w <= 0 || range <= 0) return;
  if (everywhere) {
    if (totalSources == 0) return;
    for (int32_t k = rowBegin; k < rowEnd; ++k) {
      Pixel32* out = dst + k * pitch;
      for (int32_t l = 0; l < w; ++l) out[l] = AddLight(out[l], total[kRed], total[kGreen], total[kBlue]);
    }
    return;
  }
  const ChannelReach reach = ReachOf(rowBegin, rowEnd);
  const GatherEstimate estimate = EstimateGatherCost(rowBegin, rowEnd, reach);
  if (!estimate.cheaper) {
    SpreadBand(rowBegin, rowEnd);
    return;
  }
  if (WholeDiscsPay(rowBegin, rowEnd, estimate) && SumWholeDiscs(rowBegin, rowEnd, reach)) return;
  GatherBand(rowBegin, rowEnd, reach);
}

}  // namespace velune
