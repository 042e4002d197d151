// The parts of the fast Flare renderer, shared by its files (one per way of
// working a band; FlareFastPasses is in flare_fast.h, over FlareFastPlan):
//   flare_fast_plan.cpp        the tables of a run, the first pass, the
//                              sums of BetweenPasses
//   flare_fast_spread.cpp      spread: each source adds its disc rows
//   flare_fast_kernel_rows.cpp spread with ready-made rows of amounts per
//                              channel value, 16 bytes at a time
//   flare_fast_gather.cpp      gather: each pixel visits the sources around
//                              it, nearest first (the list of near offsets,
//                              the walk beyond it, the one-channel tail)
//   flare_fast_whole_disc.cpp  whole discs summed 16 pixels at a time, level
//                              by level nearest first, each block of 16
//                              stopping once it is saturated (SSE2)
//   flare_fast_choice.cpp      the choice between them, band by band
// Every amount comes from the rules of flare_reference.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <vector>

#include "filters/flare/flare_fast.h"
#include "filters/flare/flare_reference.h"
#include "framework/fast_run.h"
#include "framework/gather_cost.h"
#include "settings/settings.h"

namespace velune {

namespace flare_fast {

// The three colour channels in the order of the amounts.
enum Channel : int { kRed = 0, kGreen = 1, kBlue = 2 };
constexpr int kChannels = 3;
// A channel's byte of a pixel.
constexpr uint8_t Pixel32::* kChannelOf[kChannels] = {&Pixel32::r, &Pixel32::g, &Pixel32::b};

// Channel values 0 .. 255: the width of a row of amounts.
constexpr size_t kValues = 256;

// The largest b >= 0 with b * b <= n (n >= 0).
inline int64_t FloorSqrt(int64_t n) {
  int64_t b = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (b > 0 && b * b > n) --b;
  while ((b + 1) * (b + 1) <= n) ++b;
  return b;
}

// One offset of the disc.
struct Offset {
  int32_t di;    // pixel row minus source row
  int32_t dj;    // pixel column minus source column
  int32_t ring;  // the amount level of its ring
};

// How far the light of the sources that can reach a band goes, per channel:
// no such source adds anything to the channel beyond ring[c]; level[c] is
// that ring's amount level.
struct ChannelReach {
  int32_t ring[kChannels];
  int32_t level[kChannels];
};

// The gather's list of near offsets holds at least this many offsets (a disc
// of range 36 whole) ...
constexpr int64_t kNearListMinimum = 4096;
// ... and otherwise at most one offset for this many pixels of the rectangle,
// and never more than fit 8 MiB (an offset takes 24 bytes in the list and its
// flat arrays): a disc of range 333 whole.
constexpr int64_t kPixelsPerNearOffset = 8;
constexpr int64_t kNearListMaximum = (int64_t{8} << 20) / 24;

// Whole discs are summed only for discs of at most this many offsets (about
// range 144; on pictures narrower than a tile, whose planes are narrow too),
// all of them in the near list: beyond, the planes around a band cost more
// than the blocks' early stop saves.
constexpr size_t kWholeDiscMaxOffsets = size_t{1} << 16;
// The table of ring levels by offset is kept up to this size (a disc of
// range 1447); beyond, a ring is found by a division.
constexpr size_t kRingTableMaxBytes = size_t{8} << 20;

// The kernels of a spread by kernel rows are kept up to this size in all
// (256 kernels of range 100, or 33 of range 200 at Value 10); beyond, a
// spread goes offset by offset. Each band sums into planes of at most
// kKernelScratchBytes.
constexpr size_t kKernelTableMaxBytes = size_t{8} << 20;
constexpr size_t kKernelScratchBytes = size_t{256} << 10;

// A band's whole discs take at most this much scratch (planes, sums and the
// offsets' distances), so that every thread's band stays within the fast
// run's memory beside the window and the tables; beyond, the band is
// gathered (at 1024 columns and more: Range 36 fits bands of 64 rows, Range
// 72 bands of 27, Range 85 bands of 4, the fewest).
constexpr size_t kWholeDiscScratchBytes = size_t{1} << 20;

// Pixels summed at once: one SSE2 register of bytes.
constexpr int64_t kWholeDiscLanes = 16;
// Whole discs are summed in tiles of this many columns, so that a band's
// planes and sums stay within about a megabyte however wide the picture.
constexpr int64_t kWholeDiscTileColumns = 1024;

}  // namespace flare_fast

// The plan of a run; its passes are flare_fast_plan.cpp's.
struct FlareFastPlan : FastRun {
  using Plan = FlareFastPlan;
  using Offset = flare_fast::Offset;
  using ChannelReach = flare_fast::ChannelReach;

  FlareSettings settings{};

  // amounts[level * 256 + v]: the amount a source with channel value v adds at
  // the rings of that level, 255 standing for anything that saturates.
  // Consecutive rings whose 256 amounts are all the same share one level, so
  // the table stays small for large ranges; levels grow with the ring.
  // levelStart[level]: the first ring of the level.
  std::vector<int32_t> levelStart;
  int32_t LevelOf(int64_t ring) const;
  std::vector<uint8_t> amounts;
  const uint8_t* AmountsOf(int64_t level) const { return amounts.data() + static_cast<size_t>(level) * flare_fast::kValues; }
  // halfWidth[a]: the largest |column offset| of the disc in the row a rows
  // away from the source.
  std::vector<int32_t> halfWidth;
  // ringLevel[ring]: the amount level of a ring. rings[a * ringColumns + b]:
  // the amount level of the offset (a rows, b columns), for discs whose table
  // fits kRingTableMaxBytes; larger ones (empty rings) divide instead.
  std::vector<uint32_t> ringLevel;
  std::vector<uint32_t> rings;
  int64_t ringColumns = 0;
  const uint32_t* RingRow(int64_t a) const { return rings.empty() ? nullptr : rings.data() + a * ringColumns; }
  uint32_t LevelAt(const uint32_t* ringRow, int64_t a, int64_t b) const {
    return ringRow != nullptr ? ringRow[b] : ringLevel[static_cast<size_t>(FlareRing(a * a + b * b, range))];
  }
  int64_t maxRing = 0;   // the largest ring of an offset inside the rectangle
  int64_t rowReach = 0;  // largest |row offset| that can lie inside the rectangle
  int64_t colReach = 0;

  // zeroFrom[v]: the first ring at which a channel value v adds nothing (the
  // amounts fall with the ring); maxRing + 1 when it adds something at every ring.
  std::vector<int32_t> zeroFrom;
  // rowMax[Slot(i) * 3 + c]: the largest red, green and blue value among the
  // sources of window row i.
  std::vector<uint8_t> rowMax;
  // A row's largest channel values as its sources are found, kept in the
  // row's slot once it is done; RowFound gives one for each row indexed.
  struct RowMaxima {
    uint8_t* slot;
    uint8_t most[flare_fast::kChannels];
    void operator()(Pixel32 px) {
      for (int c = 0; c < flare_fast::kChannels; ++c) most[c] = std::max(most[c], px.*flare_fast::kChannelOf[c]);
    }
    void End() const { std::memcpy(slot, most, flare_fast::kChannels); }
  };
  RowMaxima RowMaximaOf(int64_t i);
  auto RowFound() {
    return [this](int64_t i) { return RowMaximaOf(i); };
  }

  // The offsets of the disc with s < nearLimit, nearest first; empty when
  // gathering is off. The disc's offsets from nearLimit on are walked row by
  // row as a gather needs them (large ranges, whose whole list would not fit).
  std::vector<Offset> offsets;
  int64_t nearLimit = 0;
  int64_t discLimit = 0;  // s < discLimit exactly when the offset is in the disc
  // The same offsets as flat arrays: buffer distance from the pixel back to
  // the source, and the ring.
  std::vector<ptrdiff_t> deltas;
  std::vector<int32_t> offsetRings;
  int32_t offsetRowMin = 0, offsetRowMax = 0, offsetColMin = 0, offsetColMax = 0;

  // When every source's disc covers the whole rectangle in ring 0, every
  // pixel receives the same light: the sums of all sources' amounts.
  bool everywhere = false;
  int64_t totalSources = 0;
  uint32_t total[flare_fast::kChannels] = {0, 0, 0};  // each at most 255

  // Tables (flare_fast_plan.cpp).
  void BuildAmounts();
  void BuildRings();
  void BuildNearList();
  // The offsets of the box with s < bound.
  int64_t CountNear(int64_t bound) const;
  // The source rows whose discs can reach rows [rowBegin, rowEnd): a disc
  // reaches FlareBoxHigh rows down and -FlareBoxLow rows up.
  RowSpan RowsReaching(int32_t rowBegin, int32_t rowEnd) const {
    return FastRun::RowsReaching(rowBegin, rowEnd, FlareBoxHigh(range), -FlareBoxLow(range));
  }

  // Calls visit(k, a, hw, lo, hi) for each row k of [rowBegin, rowEnd) that
  // the disc of source (i, j) reaches: a = |k - i|, hw = halfWidth[a], and
  // the column offsets lo .. hi of that disc row inside the box and the
  // rectangle (none when hi < lo).
  template <typename Visit>
  void ForEachDiscRow(int64_t rowBegin, int64_t rowEnd, int32_t i, int32_t j, Visit&& visit) const {
    const int64_t kBegin = std::max<int64_t>(rowBegin, i + FlareBoxLow(range));
    const int64_t kEnd = std::min<int64_t>(rowEnd, i + FlareBoxHigh(range) + 1);
    for (int64_t k = kBegin; k < kEnd; ++k) {
      const int64_t a = k < i ? i - k : k - i;
      const int64_t hw = halfWidth[static_cast<size_t>(a)];
      const int64_t lo = std::max<int64_t>({-hw, FlareBoxLow(range), -static_cast<int64_t>(j)});
      const int64_t hi = std::min<int64_t>({hw, FlareBoxHigh(range), static_cast<int64_t>(w) - 1 - j});
      visit(k, a, hw, lo, hi);
    }
  }

  // Spread (flare_fast_spread.cpp): every source that reaches the band.
  void SpreadBand(int32_t rowBegin, int32_t rowEnd) const;

  // Kernel rows (flare_fast_kernel_rows.cpp). kernels: kernelBytes per
  // kernel, its disc rows a = 0 .. rowReach one after another, the amount of
  // offset (a, b) at kernelRowCentre[a] + b; kernelOf[v]: the kernel of
  // channel value v, -1 when v adds nothing anywhere. Empty when the table
  // would not fit kKernelTableMaxBytes.
  std::vector<uint8_t> kernels;
  std::vector<int32_t> kernelOf;
  std::vector<size_t> kernelRowCentre;
  size_t kernelBytes = 0;
  void BuildKernels();
  // Spreads the band by kernel rows; false (nothing written) when there is
  // no table or no scratch.
  bool SpreadKernelRows(int32_t rowBegin, int32_t rowEnd) const;

  // Gather (flare_fast_gather.cpp): every pixel of the band.
  void GatherBand(int32_t rowBegin, int32_t rowEnd, const ChannelReach& reach) const;
  // The offsets a gather at pixel (k, l) looks at, stopping once they reach
  // budget; nothing written.
  int64_t GatherLooks(int32_t k, int32_t l, const ChannelReach& reach, int64_t budget) const;
  template <bool kClip>
  int64_t Gather(int32_t k, int32_t l, bool write, const ChannelReach& reach, int64_t budget) const;
  // Adds the light of the disc's offsets beyond the list to the sums of
  // pixel (k, l); returns the offsets looked at.
  int64_t GatherFar(int32_t k, int32_t l, int32_t* sums, const int32_t* need, bool& lit, const ChannelReach& reach,
                    int64_t budget) const;

  // Whole discs (flare_fast_whole_disc.cpp): sums the whole disc at every
  // pixel of rows [rowBegin, rowEnd), 16 pixels at a time; false (nothing
  // written) when it does not apply or its buffers cannot be had.
  bool SumWholeDiscs(int32_t rowBegin, int32_t rowEnd, const ChannelReach& reach) const;
  // The same for the columns [x0, x0 + tileWidth) of the band, in the
  // band's scratch (flare_fast_whole_disc.cpp).
  void SumWholeDiscTile(int32_t rowBegin, int32_t rowEnd, int64_t x0, int64_t tileWidth, const ChannelReach& reach,
                        void* scratch) const;

  // The choice (flare_fast_choice.cpp).
  ChannelReach ReachOf(int32_t rowBegin, int32_t rowEnd) const;
  GatherEstimate EstimateGatherCost(int32_t rowBegin, int32_t rowEnd, const ChannelReach& reach) const;
  bool WholeDiscsPay(int32_t rowBegin, int32_t rowEnd, const GatherEstimate& estimate) const;
  void WorkBand(int32_t rowBegin, int32_t rowEnd) const;
};

}  // namespace velune
