// The fast Flare renderer's plan: the tables of a run (amounts by level,
// rings, the gather's near list), the first pass, and what BetweenPasses
// sums when every disc covers the whole rectangle.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filters/flare/flare_fast.h"
#include "filters/flare/flare_fast_internal.h"
#include "filters/flare/flare_reference.h"

namespace velune {

using namespace flare_fast;

void StartPlan(FlareFastPlan& p, const RenderTarget& target, const FlareSettings& record, const DrawColor& color,
               const RenderOptions& options) {
  p.settings = record;
  if (!p.Start(target, color, options, record.Replace, record.Range)) return;
  if (p.range <= 0) return;  // no glow at all: the copy pass is the whole picture

  const int64_t R = p.range;
  p.rowReach = std::min<int64_t>(R, p.h - 1);
  p.colReach = std::min<int64_t>(R, p.w - 1);
  p.BuildAmounts();
  if (p.everywhere) return;  // BetweenPasses sums every source; no band needs rings or the window
  p.BuildRings();
  if (options.method != FastMethod::kGather) p.BuildKernels();
  if (options.method != FastMethod::kSpread) p.BuildNearList();
  // A disc reaches Range rows up and Range - 1 down.
  p.TakeWindow(R, p.WindowRowsFor(R, p.WindowRowBytes() + kChannels, options.windowRows));
  p.rowMax.assign(BufferCount(static_cast<uint64_t>(p.windowRows), kChannels, 1), 0);
}

int32_t FlareFastPlan::LevelOf(int64_t ring) const {
  return static_cast<int32_t>(std::upper_bound(levelStart.begin(), levelStart.end(), ring) - levelStart.begin()) - 1;
}

void FlareFastPlan::BuildAmounts() {
  const int64_t farthest = rowReach * rowReach + colReach * colReach;
  maxRing = std::min<int64_t>(range, FlareRing(farthest, range));
  everywhere = maxRing == 0;
  zeroFrom.assign(kValues, static_cast<int32_t>(maxRing + 1));
  float channelAmount[kValues];
  for (size_t v = 0; v < kValues; ++v) channelAmount[v] = FlareChannelAmount(settings.Value, static_cast<uint8_t>(v));
  uint8_t row[kValues];
  for (int64_t ring = 0; ring <= maxRing; ++ring) {
    const double weight = FlareRingWeight(range, ring);
    for (size_t v = 0; v < kValues; ++v) {
      row[v] = static_cast<uint8_t>(FlareWeightedAmount(weight, channelAmount[v]));
      if (row[v] == 0 && zeroFrom[v] > ring) zeroFrom[v] = static_cast<int32_t>(ring);
    }
    if (ring > 0 && std::memcmp(row, amounts.data() + amounts.size() - kValues, kValues) == 0) continue;
    amounts.insert(amounts.end(), row, row + kValues);
    levelStart.push_back(static_cast<int32_t>(ring));
  }
}

void FlareFastPlan::BuildRings() {
  const int64_t discEnd = FlareDiscEnd(range);
  halfWidth.resize(static_cast<size_t>(rowReach + 1));
  for (int64_t a = 0; a <= rowReach; ++a)
    halfWidth[static_cast<size_t>(a)] = static_cast<int32_t>(std::min<int64_t>(FloorSqrt(discEnd - 1 - a * a), colReach));
  ringLevel.resize(static_cast<size_t>(maxRing + 1));
  for (int64_t ring = 0; ring <= maxRing; ++ring) ringLevel[static_cast<size_t>(ring)] = static_cast<uint32_t>(LevelOf(ring));
  ringColumns = colReach + 1;
  const size_t cells = BufferCount(static_cast<uint64_t>(rowReach + 1), static_cast<uint64_t>(ringColumns), sizeof(uint32_t));
  if (cells > kRingTableMaxBytes / sizeof(uint32_t)) return;
  rings.resize(cells);
  for (int64_t a = 0; a <= rowReach; ++a)
    for (int64_t b = 0; b <= halfWidth[static_cast<size_t>(a)]; ++b)
      rings[static_cast<size_t>(a * ringColumns + b)] = ringLevel[static_cast<size_t>(FlareRing(a * a + b * b, range))];
}

int64_t FlareFastPlan::CountNear(int64_t bound) const {
  int64_t count = 0;
  for (int64_t di = offsetRowMin; di <= offsetRowMax; ++di) {
    const int64_t a = di < 0 ? -di : di;
    if (a * a >= bound) continue;
    const int64_t hw = FloorSqrt(bound - 1 - a * a);
    const int64_t lo = std::max<int64_t>(-hw, offsetColMin), hi = std::min<int64_t>(hw, offsetColMax);
    if (hi >= lo) count += hi - lo + 1;
  }
  return count;
}

// Gathering visits the disc's offsets nearest first. The list holds the
// nearest of them, as many as kNearListMinimum, kPixelsPerNearOffset and
// kNearListMaximum allow; a gather goes on beyond it row by row.
void FlareFastPlan::BuildNearList() {
  discLimit = FlareDiscEnd(range);
  offsetRowMin = static_cast<int32_t>(std::max<int64_t>(FlareBoxLow(range), -rowReach));
  offsetRowMax = static_cast<int32_t>(std::min<int64_t>(FlareBoxHigh(range), rowReach));
  offsetColMin = static_cast<int32_t>(std::max<int64_t>(FlareBoxLow(range), -colReach));
  offsetColMax = static_cast<int32_t>(std::min<int64_t>(FlareBoxHigh(range), colReach));
  const int64_t cap = std::min(kNearListMaximum,
                               std::max<int64_t>(kNearListMinimum, static_cast<int64_t>(w) * h / kPixelsPerNearOffset));
  int64_t bound = discLimit;
  if (CountNear(bound) > cap) {
    int64_t lo = 1, hi = discLimit;  // CountNear(lo) <= cap < CountNear(hi)
    while (hi - lo > 1) {
      const int64_t mid = lo + (hi - lo) / 2;
      (CountNear(mid) <= cap ? lo : hi) = mid;
    }
    bound = lo;
  }
  nearLimit = bound;
  const size_t count = static_cast<size_t>(CountNear(bound));
  offsets.reserve(BufferCount(count, 1, sizeof(Offset)));
  deltas.reserve(BufferCount(count, 1, sizeof(ptrdiff_t)));
  offsetRings.reserve(BufferCount(count, 1, sizeof(int32_t)));
  for (int32_t di = offsetRowMin; di <= offsetRowMax; ++di) {
    const int64_t a = std::abs(di);
    if (a * a >= bound) continue;
    const int32_t hw = static_cast<int32_t>(FloorSqrt(bound - 1 - a * a));
    for (int32_t dj = std::max(-hw, offsetColMin); dj <= std::min(hw, offsetColMax); ++dj)
      offsets.push_back(Offset{di, dj, static_cast<int32_t>(LevelAt(RingRow(a), a, std::abs(dj)))});
  }
  std::stable_sort(offsets.begin(), offsets.end(), [](const Offset& x, const Offset& y) {
    return static_cast<int64_t>(x.di) * x.di + static_cast<int64_t>(x.dj) * x.dj <
           static_cast<int64_t>(y.di) * y.di + static_cast<int64_t>(y.dj) * y.dj;
  });
  for (const Offset& o : offsets) {
    deltas.push_back(-(static_cast<ptrdiff_t>(o.di) * pitch + o.dj));
    offsetRings.push_back(o.ring);
  }
}

void PlanFirstPass(FlareFastPlan& plan, int32_t rowBegin, int32_t rowEnd) {
  // FlareCopyPixel on the pixel as one 32-bit word, inlined: kept whole or
  // cleared, where the compiler would otherwise choose each byte apart.
  plan.FirstPassRows(
      rowBegin, rowEnd,
      [](Pixel32 p) {
        uint32_t word;
        std::memcpy(&word, &p, sizeof word);
        word = p.a == 0 ? 0u : word;
        std::memcpy(&p, &word, sizeof word);
        return p;
      },
      plan.RowFound());
}

FlareFastPlan::RowMaxima FlareFastPlan::RowMaximaOf(int64_t i) {
  return RowMaxima{&rowMax[Slot(i) * kChannels], {0, 0, 0}};
}

void PlanBetweenPasses(FlareFastPlan& p, WorkerTeam&) {
  if (p.w <= 0 || p.h <= 0 || p.range <= 0 || !p.everywhere) return;
  // maxRing 0 means Range > every offset inside the rectangle, so each box
  // and disc holds the whole rectangle: the sums of all sources' ring-0
  // amounts, each at most 255.
  int64_t sum[kChannels] = {0, 0, 0};
  for (int32_t i = 0; i < p.h; ++i) {
    const Pixel32* row = p.src + i * p.pitch;
    for (int32_t j = 0; j < p.w; ++j) {
      const Pixel32 s = row[j];
      if (!p.IsSource(s)) continue;
      for (int c = 0; c < kChannels; ++c) sum[c] = std::min<int64_t>(255, sum[c] + p.amounts[s.*kChannelOf[c]]);
      ++p.totalSources;
    }
  }
  for (int c = 0; c < kChannels; ++c) p.total[c] = static_cast<uint32_t>(sum[c]);
}

void PlanPrepareChunk(FlareFastPlan& p, int32_t, int32_t rowEnd, WorkerTeam& team) {
  if (p.windowRows == 0) return;
  p.IndexRows(p.RowsToIndex(rowEnd), team, p.RowFound());
}

void PlanSecondPass(FlareFastPlan& p, int32_t rowBegin, int32_t rowEnd) { p.WorkBand(rowBegin, rowEnd); }

template class FastPasses<FlareFastPlan, FlareSettings>;

}  // namespace velune
