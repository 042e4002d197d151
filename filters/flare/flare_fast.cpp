#include "filters/flare/flare_fast.h"

#include "filters/flare/flare_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/fast_run.h"
#include "framework/light.h"

namespace velune {

namespace {

// The largest b >= 0 with b * b <= n (n >= 0).
int64_t FloorSqrt(int64_t n) {
  int64_t b = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (b > 0 && b * b > n) --b;
  while ((b + 1) * (b + 1) <= n) ++b;
  return b;
}

struct Offset {
  int32_t di;  // pixel row minus source row
  int32_t dj;  // pixel column minus source column
  int32_t ring;  // the amount level of its ring
};

}  // namespace

struct FlareFastPasses::Plan : FastRun {
  FlareSettings settings{};

  // amounts[level * 256 + v]: the amount a source with channel value v adds at
  // the rings of that level, 255 standing for anything that saturates.
  // Consecutive rings whose 256 amounts are all the same share one level, so
  // the table stays small for large ranges; levels grow with the ring.
  // levelStart[level]: the first ring of the level.
  std::vector<int32_t> levelStart;
  int32_t LevelOf(int64_t ring) const {
    return static_cast<int32_t>(std::upper_bound(levelStart.begin(), levelStart.end(), ring) - levelStart.begin()) - 1;
  }
  std::vector<uint8_t> amounts;
  // halfWidth[a]: the largest |column offset| of the disc in the row a rows
  // away from the source.
  std::vector<int32_t> halfWidth;
  // rings[a * ringColumns + b]: the amount level of the offset (a rows, b
  // columns).
  std::vector<uint32_t> rings;
  int64_t ringColumns = 0;
  int64_t rowReach = 0;  // largest |row offset| that can lie inside the rectangle
  int64_t colReach = 0;

  // zeroFrom[v]: the first ring at which a channel value v adds nothing (the
  // amounts fall with the ring); maxRing + 1 when it adds something at every ring.
  std::vector<int32_t> zeroFrom;
  // rowMax[i * 3 + c]: the largest red, green and blue value among row i's sources.
  std::vector<uint8_t> rowMax;

  // The offsets of the disc with s < nearLimit, nearest first; empty when
  // gathering is off. The disc's offsets from nearLimit on are walked row by
  // row as a gather needs them (large ranges, whose whole list would not fit).
  std::vector<Offset> offsets;
  int64_t nearLimit = 0;
  int64_t discLimit = 0;  // s < discLimit exactly when the ring is at most Range
  // The same offsets as flat arrays: buffer distance from the pixel back to
  // the source, and the ring.
  std::vector<ptrdiff_t> deltas;
  std::vector<int32_t> offsetRings;
  int32_t offsetRowMin = 0, offsetRowMax = 0, offsetColMin = 0, offsetColMax = 0;


  // When every source's disc covers the whole rectangle in ring 0, every
  // pixel receives the same light: the sums of all sources' amounts.
  bool everywhere = false;
  int64_t totalSources = 0;
  uint32_t total[3] = {0, 0, 0};  // red, green, blue, each at most 255


  template <bool kClip>
  int64_t Gather(int32_t k, int32_t l, bool write, const int32_t* lastRing, int64_t budget) const;
  // The offsets of the box with s < bound.
  int64_t CountNear(int64_t bound) const;
  // Adds the light of the disc's offsets beyond the list to the sums of
  // pixel (k, l); returns the offsets looked at.
  int64_t GatherFar(int32_t k, int32_t l, int32_t* sums, const int32_t* need, bool& lit, const int32_t* lastRing,
                    int64_t budget) const;
  void Spread(int32_t i, int32_t j, int32_t rowBegin, int32_t rowEnd) const;
  // looked: the offsets a gather looked at per pixel on average, -1 when not sampled.
  bool GatherIsCheaper(int32_t rowBegin, int32_t rowEnd, const int32_t* lastRing, double* looked) const;
  // Sums the whole disc at every pixel of rows [rowBegin, rowEnd), 16 pixels
  // at a time; false (nothing written) when it does not apply or its buffers
  // cannot be had.
  bool SumWholeDiscs(int32_t rowBegin, int32_t rowEnd) const;
  // The last ring at which some source that reaches rows [rowBegin, rowEnd)
  // adds something, per channel (red, green, blue), then the levels of those
  // three rings.
  void LastRings(int32_t rowBegin, int32_t rowEnd, int32_t* lastRing) const;
};

FlareFastPasses::FlareFastPasses(const RenderTarget& target, const FlareSettings& settings,
                                 const DrawColor& drawColor, FastMethod method)
    : plan_(new Plan) {
  Plan& p = *plan_;
  p.settings = settings;
  if (!p.Start(target, drawColor, method, settings.Replace, settings.Range)) return;
  if (p.range <= 0) return;  // no glow at all: the copy pass is the whole picture

  const int64_t R = p.range;
  p.rowReach = std::min<int64_t>(R, p.h - 1);
  p.colReach = std::min<int64_t>(R, p.w - 1);
  const int64_t limit = R * (R + 1);  // s < limit exactly when the ring is at most Range

  const int64_t farthest = p.rowReach * p.rowReach + p.colReach * p.colReach;
  const int64_t maxRing = std::min<int64_t>(R, farthest / R);
  p.everywhere = maxRing == 0;
  p.zeroFrom.assign(256, static_cast<int32_t>(maxRing + 1));
  float channelAmount[256];
  for (int v = 0; v < 256; ++v) channelAmount[v] = FlareChannelAmount(settings.Value, static_cast<uint8_t>(v));
  {
    uint8_t row[256];
    for (int64_t ring = 0; ring <= maxRing; ++ring) {
      const double weight = static_cast<double>(R - ring) / static_cast<double>(R);
      for (int v = 0; v < 256; ++v) {
        const double product = weight * static_cast<double>(channelAmount[v]);
        row[v] = product >= 255.0 ? uint8_t{255} : static_cast<uint8_t>(product);
        if (row[v] == 0 && p.zeroFrom[static_cast<size_t>(v)] > ring) p.zeroFrom[static_cast<size_t>(v)] = static_cast<int32_t>(ring);
      }
      if (ring > 0 && std::memcmp(row, p.amounts.data() + p.amounts.size() - 256, 256) == 0) continue;
      p.amounts.insert(p.amounts.end(), row, row + 256);
      p.levelStart.push_back(static_cast<int32_t>(ring));
    }
  }
  p.rowMax.assign(BufferCount(static_cast<uint64_t>(p.h), 3, 1), 0);
  p.halfWidth.resize(static_cast<size_t>(p.rowReach + 1));
  for (int64_t a = 0; a <= p.rowReach; ++a) p.halfWidth[static_cast<size_t>(a)] = static_cast<int32_t>(
      std::min<int64_t>(FloorSqrt(limit - 1 - a * a), p.colReach));

  p.ringColumns = p.colReach + 1;
  p.rings.resize(BufferCount(static_cast<uint64_t>(p.rowReach + 1), static_cast<uint64_t>(p.ringColumns), sizeof(uint32_t)));
  for (int64_t a = 0; a <= p.rowReach; ++a)
    for (int64_t b = 0; b <= p.halfWidth[static_cast<size_t>(a)]; ++b)
      p.rings[static_cast<size_t>(a * p.ringColumns + b)] = static_cast<uint32_t>(p.LevelOf((a * a + b * b) / R));

  p.columns.resize(BufferCount(static_cast<uint64_t>(p.h), static_cast<uint64_t>(p.w), sizeof(int32_t)));

  // Gathering visits the disc's offsets nearest first. The list holds the
  // nearest of them, at most one offset for every 8 pixels of the rectangle
  // (24 bytes each) or 4096; a gather goes on beyond it row by row.
  const bool gatherAllowed = method != FastMethod::kSpread;
  if (gatherAllowed) {
    p.discLimit = limit;
    p.offsetRowMin = static_cast<int32_t>(-p.rowReach);
    p.offsetRowMax = static_cast<int32_t>(std::min<int64_t>(R - 1, p.rowReach));
    p.offsetColMin = static_cast<int32_t>(-p.colReach);
    p.offsetColMax = static_cast<int32_t>(std::min<int64_t>(R - 1, p.colReach));
    const int64_t cap = std::max<int64_t>(4096, static_cast<int64_t>(p.w) * p.h / 8);
    int64_t bound = limit;
    if (p.CountNear(bound) > cap) {
      int64_t lo = 1, hi = limit;  // CountNear(lo) <= cap < CountNear(hi)
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (p.CountNear(mid) <= cap ? lo : hi) = mid;
      }
      bound = lo;
    }
    p.nearLimit = bound;
    const size_t count = static_cast<size_t>(p.CountNear(bound));
    p.offsets.reserve(BufferCount(count, 1, sizeof(Offset)));
    p.deltas.reserve(BufferCount(count, 1, sizeof(ptrdiff_t)));
    p.offsetRings.reserve(BufferCount(count, 1, sizeof(int32_t)));
    for (int32_t di = p.offsetRowMin; di <= p.offsetRowMax; ++di) {
      const int64_t a = std::abs(di);
      if (a * a >= bound) continue;
      const int32_t hw = static_cast<int32_t>(FloorSqrt(bound - 1 - a * a));
      for (int32_t dj = std::max(-hw, p.offsetColMin); dj <= std::min(hw, p.offsetColMax); ++dj) {
        const int64_t b = std::abs(dj);
        p.offsets.push_back(Offset{di, dj, static_cast<int32_t>(p.rings[static_cast<size_t>(a * p.ringColumns + b)])});
      }
    }
    std::stable_sort(p.offsets.begin(), p.offsets.end(), [](const Offset& x, const Offset& y) {
      return static_cast<int64_t>(x.di) * x.di + static_cast<int64_t>(x.dj) * x.dj <
             static_cast<int64_t>(y.di) * y.di + static_cast<int64_t>(y.dj) * y.dj;
    });
    for (const Offset& o : p.offsets) {
      p.deltas.push_back(-(static_cast<ptrdiff_t>(o.di) * p.pitch + o.dj));
      p.offsetRings.push_back(o.ring);
    }
  }
}

int64_t FlareFastPasses::Plan::CountNear(int64_t bound) const {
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

FlareFastPasses::~FlareFastPasses() = default;

void FlareFastPasses::FirstPass(int32_t rowBegin, int32_t rowEnd) {
  Plan& p = *plan_;
  if (p.w <= 0) return;
  for (int32_t i = rowBegin; i < rowEnd; ++i) {
    const Pixel32* row = p.src + i * p.pitch;
    Pixel32* out = p.dst + i * p.pitch;
    for (int32_t j = 0; j < p.w; ++j) {
      const Pixel32 px = row[j];
      out[j] = px.a == 0 ? Pixel32{0, 0, 0, 0} : px;
    }
    if (p.range <= 0) continue;
    int32_t* cols = p.columns.data() + static_cast<ptrdiff_t>(i) * p.w;
    int32_t n = 0;
    uint8_t maxR = 0, maxG = 0, maxB = 0;
    for (int32_t j = 0; j < p.w; ++j) {
      const Pixel32 px = row[j];
      if (!p.IsSource(px)) continue;
      cols[n++] = j;
      maxR = std::max(maxR, px.r);
      maxG = std::max(maxG, px.g);
      maxB = std::max(maxB, px.b);
    }
    p.rowCount[static_cast<size_t>(i)] = n;
    uint8_t* most = &p.rowMax[static_cast<size_t>(i) * 3];
    most[0] = maxR;
    most[1] = maxG;
    most[2] = maxB;
  }
}

void FlareFastPasses::BetweenPasses(WorkerTeam&) {
  Plan& p = *plan_;
  if (p.w <= 0 || p.h <= 0 || p.range <= 0) return;
  p.IndexRows();
  if (!p.everywhere) return;
  // maxRing 0 means Range > every offset inside the rectangle, so each box
  // and disc holds the whole rectangle.
  int64_t sum[3] = {0, 0, 0};
  for (int32_t i = 0; i < p.h; ++i) {
    const int32_t* cols = p.columns.data() + static_cast<ptrdiff_t>(i) * p.w;
    for (int32_t c = 0; c < p.rowCount[static_cast<size_t>(i)]; ++c) {
      const Pixel32 s = p.src[i * p.pitch + cols[c]];
      sum[0] = std::min<int64_t>(255, sum[0] + p.amounts[s.r]);
      sum[1] = std::min<int64_t>(255, sum[1] + p.amounts[s.g]);
      sum[2] = std::min<int64_t>(255, sum[2] + p.amounts[s.b]);
      ++p.totalSources;
    }
  }
  for (int c = 0; c < 3; ++c) p.total[c] = static_cast<uint32_t>(sum[c]);
}

// Adds the part of the glow of source (i, j) that falls into rows
// [rowBegin, rowEnd).
void FlareFastPasses::Plan::Spread(int32_t i, int32_t j, int32_t rowBegin, int32_t rowEnd) const {
  const Pixel32 source = src[i * pitch + j];
  const uint8_t* red = amounts.data() + source.r;
  const uint8_t* green = amounts.data() + source.g;
  const uint8_t* blue = amounts.data() + source.b;
  const int64_t kBegin = std::max<int64_t>(rowBegin, i - range);
  const int64_t kEnd = std::min<int64_t>(rowEnd, i + range);
  for (int64_t k = kBegin; k < kEnd; ++k) {
    const int64_t a = k < i ? i - k : k - i;
    const int64_t hw = halfWidth[static_cast<size_t>(a)];
    const int64_t lo = std::max<int64_t>({-hw, -range, -static_cast<int64_t>(j)});
    const int64_t hi = std::min<int64_t>({hw, range - 1, static_cast<int64_t>(w) - 1 - j});
    const uint32_t* ringRow = rings.data() + a * ringColumns;
    Pixel32* out = dst + k * pitch + j;
    for (int64_t dj = lo; dj <= hi; ++dj) {
      const size_t at = static_cast<size_t>(ringRow[dj < 0 ? -dj : dj]) * 256;
      out[dj] = AddLight(out[dj], red[at], green[at], blue[at]);
    }
  }
}

// The light that reaches pixel (k, l), visited nearest source first until
// every channel is at 255 and the pixel is known to be lit. Writes the
// result when asked; returns the number of offsets looked at, stopping once
// that reaches budget.
// lastRing[c]: no source that can reach the pixel adds anything to channel c
// (red, green, blue) beyond that ring; lastRing[3 + c]: that ring's level.
template <bool kClip>
int64_t FlareFastPasses::Plan::Gather(int32_t k, int32_t l, bool write, const int32_t* lastRing,
                                      int64_t budget) const {
  Pixel32* out = dst + k * pitch + l;
  const Pixel32 base = *out;
  const int32_t need[3] = {255 - base.r, 255 - base.g, 255 - base.b};
  int32_t sumR = 0, sumG = 0, sumB = 0;
  bool lit = false;
  bool finished = false;
  const Pixel32* at = src + k * pitch + l;
  const size_t count = offsets.size();
  size_t n = 0;
  while (n < count) {
    const size_t stop = std::min(count, n + 8);
    for (; n < stop; ++n) {
      if (kClip) {
        const Offset& o = offsets[n];
        const int32_t i = k - o.di, j = l - o.dj;
        if (i < 0 || i >= h || j < 0 || j >= w) continue;
      }
      const Pixel32 s = at[deltas[n]];
      if (!IsSource(s)) continue;
      lit = true;
      const uint8_t* row = amounts.data() + static_cast<size_t>(offsetRings[n]) * 256;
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
    const bool doneR = sumR >= need[0] || next > lastRing[3];
    const bool doneG = sumG >= need[1] || next > lastRing[4];
    const bool doneB = sumB >= need[2] || next > lastRing[5];
    if (doneR && doneG && doneB) {
      finished = true;
      break;
    }
    if (static_cast<int>(doneR) + static_cast<int>(doneG) + static_cast<int>(doneB) == 2) {
      // One channel left: follow it alone (byte 2 red, 1 green, 0 blue).
      const size_t byte = !doneR ? 2 : !doneG ? 1 : 0;
      int32_t& sum = !doneR ? sumR : !doneG ? sumG : sumB;
      const int32_t last = lastRing[5 - byte];
      const int32_t want = need[2 - byte];
      const unsigned shift = static_cast<unsigned>(byte) * 8;
      const uint8_t* table = amounts.data();
      int32_t running = sum;
      for (; n < count && running < want; ++n) {
        const int32_t ring = offsetRings[n];
        if (ring > last) break;
        if (kClip) {
          const Offset& o = offsets[n];
          const int32_t i = k - o.di, j = l - o.dj;
          if (i < 0 || i >= h || j < 0 || j >= w) continue;
        }
        const Pixel32 s = at[deltas[n]];
        if (!IsSource(s)) continue;
        uint32_t bits;
        std::memcpy(&bits, &s, sizeof bits);
        running += table[static_cast<size_t>(ring) * 256 + ((bits >> shift) & 255u)];
      }
      sum = running;
      // Done unless the list ran out before the channel did.
      finished = n < count || nearLimit >= discLimit;
      break;
    }
  }
  int64_t looked = static_cast<int64_t>(n);
  if (!finished && nearLimit < discLimit) {
    int32_t sums[3] = {sumR, sumG, sumB};
    looked += GatherFar(k, l, sums, need, lit, lastRing, budget - looked);
    sumR = sums[0];
    sumG = sums[1];
    sumB = sums[2];
  }
  if (write && lit) *out = AddLight(base, static_cast<uint32_t>(sumR), static_cast<uint32_t>(sumG),
                                    static_cast<uint32_t>(sumB));
  return looked;
}

// The disc's offsets with nearLimit <= s < discLimit, a row of the disc at a
// time, nearest rows first; each row adds its two spans. The order of the
// additions does not matter, since they only saturate.
int64_t FlareFastPasses::Plan::GatherFar(int32_t k, int32_t l, int32_t* sums, const int32_t* need, bool& lit,
                                         const int32_t* lastRing, int64_t budget) const {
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
      for (int c = 0; c < 3; ++c)
        if (sums[c] < need[c]) last = std::max<int64_t>(last, lastRing[c]);
      if (last < 0) break;
      end = std::min(discLimit, (last + 1) * range);
    }
    if (a * a >= end || looked >= budget) break;
    if ((a < diLo || a > diHi) && (-a < diLo || -a > diHi)) continue;
    const int64_t bHi = FloorSqrt(end - 1 - a * a);
    const int64_t bLo = a * a >= nearLimit ? 0 : FloorSqrt(nearLimit - a * a - 1) + 1;
    if (bLo > bHi) continue;
    const uint32_t* ringRow = rings.data() + a * ringColumns;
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
          const uint8_t* amount = amounts.data() + static_cast<size_t>(ringRow[dj < 0 ? -dj : dj]) * 256;
          sums[0] += amount[s.r];
          sums[1] += amount[s.g];
          sums[2] += amount[s.b];
        }
      }
    }
  }
  return looked;
}

// Compares the estimated cost of spreading every source that reaches the
// band with that of gathering at every pixel of it, from a sample of pixels.
bool FlareFastPasses::Plan::GatherIsCheaper(int32_t rowBegin, int32_t rowEnd, const int32_t* lastRing,
                                            double* average) const {
  *average = -1;
  if (offsets.empty() || method == FastMethod::kSpread) return false;
  if (method == FastMethod::kGather) return true;
  const double span = static_cast<double>(std::min<int64_t>(2 * range, w)) * 0.8;
  const int64_t iBegin = std::max<int64_t>(0, rowBegin - range + 1);
  const int64_t iEnd = std::min<int64_t>(h, static_cast<int64_t>(rowEnd) + range);
  const double spread = static_cast<double>(SourcesIn(iBegin, iEnd)) *
                        static_cast<double>(std::min<int64_t>(rowEnd - rowBegin, 2 * range)) * span;
  const int32_t bandRows = rowEnd - rowBegin;
  const double pixels = static_cast<double>(bandRows) * w;
  constexpr int kSamples = 32;
  double looked = 0;
  uint32_t seed = static_cast<uint32_t>(rowBegin) * 2654435761u + 12345u;
  for (int n = 0; n < kSamples; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const int32_t k = rowBegin + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(bandRows));
    seed = seed * 1664525u + 1013904223u;
    const int32_t l = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(w));
    // Each sample may look only as far as the spread's whole cost allows.
    const double allowed = spread * kSamples / pixels - looked + 1;
    const int64_t budget = allowed >= 9.0e18 ? INT64_MAX : static_cast<int64_t>(allowed);
    looked += static_cast<double>(Gather<true>(k, l, false, lastRing, budget));
    if (looked * pixels / kSamples > spread) return false;
  }
  *average = looked / kSamples;
  return true;
}

void FlareFastPasses::Plan::LastRings(int32_t rowBegin, int32_t rowEnd, int32_t* lastRing) const {
  uint8_t most[3] = {0, 0, 0};
  const int64_t iBegin = std::max<int64_t>(0, rowBegin - range + 1);
  const int64_t iEnd = std::min<int64_t>(h, static_cast<int64_t>(rowEnd) + range);
  for (int64_t i = nextRow[static_cast<size_t>(iBegin)]; i < iEnd; i = nextRow[static_cast<size_t>(i) + 1])
    for (size_t c = 0; c < 3; ++c) most[c] = std::max(most[c], rowMax[static_cast<size_t>(i) * 3 + c]);
  for (size_t c = 0; c < 3; ++c) {
    lastRing[c] = zeroFrom[most[c]] - 1;
    lastRing[3 + c] = LevelOf(lastRing[c]);
  }
}

bool FlareFastPasses::Plan::SumWholeDiscs(int32_t rowBegin, int32_t rowEnd) const {
#if defined(__SSE2__)
  // Only for discs whose every offset is in the list, and small ones.
  if (nearLimit < discLimit || offsets.size() > 4096) return false;
  // Planes of the source rows the band reaches, padded with non-sources:
  // plane(i, j) at (i - iFirst) * stride + padLeft + j.
  const int64_t iFirst = static_cast<int64_t>(rowBegin) - offsetRowMax;
  const int64_t planeRows = static_cast<int64_t>(rowEnd) - 1 - offsetRowMin - iFirst + 1;
  const int64_t padLeft = offsetColMax;
  const int64_t blocks = (static_cast<int64_t>(w) + 15) / 16;
  const int64_t stride = padLeft + blocks * 16 + 16 - offsetColMin;
  const int64_t bandRows = rowEnd - rowBegin;
  const size_t planeSize = static_cast<size_t>(planeRows * stride);
  const size_t accSize = static_cast<size_t>(bandRows * blocks * 16);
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
    uint8_t* out = lit + (k - rowBegin) * blocks * 16;
    for (int64_t x = 0; x < blocks * 16; x += 16) {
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
    const uint8_t* table = amounts.data() + static_cast<size_t>(level) * 256;
    bool any = false;
    for (int v = 0; v < 256 && !any; ++v) any = table[v] != 0;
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
        uint8_t* sums = acc.data() + (k - rowBegin) * blocks * 16;
        for (int64_t x = 0; x < blocks * 16; x += 16) {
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
    const size_t row = static_cast<size_t>((k - rowBegin) * blocks * 16);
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

void FlareFastPasses::SecondPass(int32_t rowBegin, int32_t rowEnd) {
  const Plan& p = *plan_;
  if (p.w <= 0 || p.range <= 0) return;
  if (p.everywhere) {
    if (p.totalSources == 0) return;
    for (int32_t k = rowBegin; k < rowEnd; ++k) {
      Pixel32* out = p.dst + k * p.pitch;
      for (int32_t l = 0; l < p.w; ++l) out[l] = AddLight(out[l], p.total[0], p.total[1], p.total[2]);
    }
    return;
  }
  int32_t lastRing[6];
  p.LastRings(rowBegin, rowEnd, lastRing);
  double looked = -1;
  if (p.GatherIsCheaper(rowBegin, rowEnd, lastRing, &looked)) {
    // Summing whole discs 16 pixels at a time pays when the gathers would
    // look at a good part of their discs anyway. Forced gathering takes
    // either way, by band, so that both are exercised.
    const double wholeCost = static_cast<double>(p.offsets.size()) * 0.3 +
                             static_cast<double>(p.levelStart.size()) * 3.0 * 2.0;
    const bool whole = p.method == FastMethod::kGather ? ((static_cast<uint32_t>(rowBegin) * 2654435761u) >> 9) % 2 == 0
                                                       : looked * 3.0 > wholeCost;
    if (whole && p.SumWholeDiscs(rowBegin, rowEnd)) return;
    const int64_t kLo = p.offsetRowMax, kHi = static_cast<int64_t>(p.h) + p.offsetRowMin;  // k in [kLo, kHi)
    const int64_t lLo = p.offsetColMax, lHi = static_cast<int64_t>(p.w) + p.offsetColMin;
    for (int32_t k = rowBegin; k < rowEnd; ++k) {
      const bool rowInside = k >= kLo && k < kHi;
      for (int32_t l = 0; l < p.w; ++l) {
        if (rowInside && l >= lLo && l < lHi)
          p.Gather<false>(k, l, true, lastRing, INT64_MAX);
        else
          p.Gather<true>(k, l, true, lastRing, INT64_MAX);
      }
    }
    return;
  }
  const int64_t iBegin = std::max<int64_t>(0, rowBegin - p.range + 1);
  const int64_t iEnd = std::min<int64_t>(p.h, static_cast<int64_t>(rowEnd) + p.range);
  for (int64_t i = p.nextRow[static_cast<size_t>(iBegin)]; i < iEnd; i = p.nextRow[static_cast<size_t>(i) + 1]) {
    const int32_t* cols = p.columns.data() + i * p.w;
    const int32_t n = p.rowCount[static_cast<size_t>(i)];
    for (int32_t c = 0; c < n; ++c) p.Spread(static_cast<int32_t>(i), cols[c], rowBegin, rowEnd);
  }
}

}  // namespace velune
