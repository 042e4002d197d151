#include "filters/flare/flare_fast.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/light.h"

namespace velune {

namespace {

// The light amount of one channel value, as the plain renderer forms it: Value
// × v / 80 truncated (64-bit product), a single-precision real of at least 1.
float ChannelAmount(int32_t value, int v) {
  const int64_t amount = static_cast<int64_t>(value) * v / 80;
  const float real = static_cast<float>(amount);
  return real <= 1.0f ? 1.0f : real;
}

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
  int32_t ring;
};

}  // namespace

struct FlareFastPasses::Plan {
  RenderTarget t{};
  FlareSettings settings{};
  DrawColor drawColor{};
  FastMethod method = FastMethod::kAuto;
  int64_t range = 0;
  int32_t w = 0;
  int32_t h = 0;
  const Pixel32* src = nullptr;  // the rectangle's first pixel in the source buffer
  Pixel32* dst = nullptr;        // and in the destination buffer
  ptrdiff_t pitch = 0;

  // amounts[ring * 256 + v]: the amount a source with channel value v adds at
  // that ring, 255 standing for anything that saturates.
  std::vector<uint8_t> amounts;
  // halfWidth[a]: the largest |column offset| of the disc in the row a rows
  // away from the source.
  std::vector<int32_t> halfWidth;
  // rings[a * ringColumns + b]: the ring of the offset (a rows, b columns).
  std::vector<uint32_t> rings;
  int64_t ringColumns = 0;
  int64_t rowReach = 0;  // largest |row offset| that can lie inside the rectangle
  int64_t colReach = 0;

  // zeroFrom[v]: the first ring at which a channel value v adds nothing (the
  // amounts fall with the ring); maxRing + 1 when it adds something at every ring.
  std::vector<int32_t> zeroFrom;
  // rowMax[i * 3 + c]: the largest red, green and blue value among row i's sources.
  std::vector<uint8_t> rowMax;

  // Every offset of the disc, nearest first; empty when gathering is off.
  std::vector<Offset> offsets;
  // The same offsets as flat arrays: buffer distance from the pixel back to
  // the source, and the ring.
  std::vector<ptrdiff_t> deltas;
  std::vector<int32_t> offsetRings;
  int32_t offsetRowMin = 0, offsetRowMax = 0, offsetColMin = 0, offsetColMax = 0;

  // The sources of each row: their columns, row i's at columns[i * w].
  std::vector<int32_t> rowCount;
  std::vector<int32_t> columns;
  // nextRow[i]: the first row at or below i that holds a source (h if none);
  // countPrefix[i]: the sources in the rows above row i.
  std::vector<int32_t> nextRow;
  std::vector<int64_t> countPrefix;
  void IndexRows() {
    nextRow.assign(static_cast<size_t>(h) + 1, h);
    countPrefix.assign(static_cast<size_t>(h) + 1, 0);
    for (int32_t i = 0; i < h; ++i) countPrefix[static_cast<size_t>(i) + 1] = countPrefix[static_cast<size_t>(i)] + rowCount[static_cast<size_t>(i)];
    for (int32_t i = h - 1; i >= 0; --i)
      nextRow[static_cast<size_t>(i)] = rowCount[static_cast<size_t>(i)] > 0 ? i : nextRow[static_cast<size_t>(i) + 1];
  }
  int64_t SourcesIn(int64_t rowFirst, int64_t rowEnd) const {
    return countPrefix[static_cast<size_t>(rowEnd)] - countPrefix[static_cast<size_t>(rowFirst)];
  }

  // When every source's disc covers the whole rectangle in ring 0, every
  // pixel receives the same light: the sums of all sources' amounts.
  bool everywhere = false;
  int64_t totalSources = 0;
  uint32_t total[3] = {0, 0, 0};  // red, green, blue, each at most 255

  bool IsSource(Pixel32 p) const { return IsLightSource(p, settings.Replace, drawColor); }

  template <bool kClip>
  int64_t Gather(int32_t k, int32_t l, bool write, const int32_t* lastRing) const;
  void Spread(int32_t i, int32_t j, int32_t rowBegin, int32_t rowEnd) const;
  bool GatherIsCheaper(int32_t rowBegin, int32_t rowEnd, const int32_t* lastRing) const;
  // The last ring at which some source that reaches rows [rowBegin, rowEnd)
  // adds something, per channel.
  void LastRings(int32_t rowBegin, int32_t rowEnd, int32_t* lastRing) const;
};

FlareFastPasses::FlareFastPasses(const RenderTarget& target, const FlareSettings& settings,
                                 const DrawColor& drawColor, FastMethod method)
    : plan_(new Plan) {
  Plan& p = *plan_;
  p.t = target;
  p.settings = settings;
  p.drawColor = drawColor;
  p.method = method;
  p.range = settings.Range;
  p.w = target.width;
  p.h = target.height;
  if (p.w <= 0 || p.h <= 0) return;
  p.src = target.source + target.Index(0, 0);
  p.dst = target.destination + target.Index(0, 0);
  p.pitch = target.pitch;
  p.rowCount.assign(BufferCount(static_cast<uint64_t>(p.h), 1, sizeof(int32_t)), 0);
  // IndexRows fills these during the run, within the room taken here.
  p.nextRow.reserve(BufferCount(static_cast<uint64_t>(p.h) + 1, 1, sizeof(int64_t)));
  p.countPrefix.reserve(BufferCount(static_cast<uint64_t>(p.h) + 1, 1, sizeof(int64_t)));
  if (p.range <= 0) return;  // no glow at all: the copy pass is the whole picture

  const int64_t R = p.range;
  p.rowReach = std::min<int64_t>(R, p.h - 1);
  p.colReach = std::min<int64_t>(R, p.w - 1);
  const int64_t limit = R * (R + 1);  // s < limit exactly when the ring is at most Range

  const int64_t farthest = p.rowReach * p.rowReach + p.colReach * p.colReach;
  const int64_t maxRing = std::min<int64_t>(R, farthest / R);
  p.amounts.resize(BufferCount(static_cast<uint64_t>(maxRing + 1), 256, 1));
  for (int v = 0; v < 256; ++v) {
    const double amount = static_cast<double>(ChannelAmount(settings.Value, v));
    for (int64_t ring = 0; ring <= maxRing; ++ring) {
      const double weight = static_cast<double>(R - ring) / static_cast<double>(R);
      const double product = weight * amount;
      p.amounts[static_cast<size_t>(ring * 256 + v)] =
          product >= 255.0 ? uint8_t{255} : static_cast<uint8_t>(product);
    }
  }

  p.everywhere = maxRing == 0;
  p.zeroFrom.assign(256, static_cast<int32_t>(maxRing + 1));
  for (int v = 0; v < 256; ++v)
    for (int64_t ring = 0; ring <= maxRing; ++ring)
      if (p.amounts[static_cast<size_t>(ring * 256 + v)] == 0) {
        p.zeroFrom[static_cast<size_t>(v)] = static_cast<int32_t>(ring);
        break;
      }
  p.rowMax.assign(BufferCount(static_cast<uint64_t>(p.h), 3, 1), 0);
  p.halfWidth.resize(static_cast<size_t>(p.rowReach + 1));
  for (int64_t a = 0; a <= p.rowReach; ++a) p.halfWidth[static_cast<size_t>(a)] = static_cast<int32_t>(
      std::min<int64_t>(FloorSqrt(limit - 1 - a * a), p.colReach));

  p.ringColumns = p.colReach + 1;
  p.rings.resize(BufferCount(static_cast<uint64_t>(p.rowReach + 1), static_cast<uint64_t>(p.ringColumns), sizeof(uint32_t)));
  for (int64_t a = 0; a <= p.rowReach; ++a)
    for (int64_t b = 0; b <= p.halfWidth[static_cast<size_t>(a)]; ++b)
      p.rings[static_cast<size_t>(a * p.ringColumns + b)] = static_cast<uint32_t>((a * a + b * b) / R);

  p.columns.resize(BufferCount(static_cast<uint64_t>(p.h), static_cast<uint64_t>(p.w), sizeof(int32_t)));

  // Gathering visits every offset of the disc; worth it only when the list
  // stays small beside the picture.
  const int64_t discArea = (2 * p.rowReach + 1) * (2 * p.colReach + 1);
  const bool gatherAllowed =
      method == FastMethod::kGather || (method == FastMethod::kAuto && R <= 512 &&
                                         discArea <= static_cast<int64_t>(p.w) * p.h);
  if (gatherAllowed && R <= 4096) {
    p.offsets.reserve(BufferCount(static_cast<uint64_t>(2 * p.rowReach + 1), static_cast<uint64_t>(2 * p.colReach + 1),
                                  sizeof(Offset)));
    p.offsetRowMin = static_cast<int32_t>(-p.rowReach);
    p.offsetRowMax = static_cast<int32_t>(std::min<int64_t>(R - 1, p.rowReach));
    p.offsetColMin = static_cast<int32_t>(-p.colReach);
    p.offsetColMax = static_cast<int32_t>(std::min<int64_t>(R - 1, p.colReach));
    for (int32_t di = p.offsetRowMin; di <= p.offsetRowMax; ++di) {
      const int32_t hw = p.halfWidth[static_cast<size_t>(std::abs(di))];
      for (int32_t dj = std::max(-hw, p.offsetColMin); dj <= std::min(hw, p.offsetColMax); ++dj) {
        const int64_t a = std::abs(di), b = std::abs(dj);
        p.offsets.push_back(Offset{di, dj, static_cast<int32_t>(p.rings[static_cast<size_t>(a * p.ringColumns + b)])});
      }
    }
    std::stable_sort(p.offsets.begin(), p.offsets.end(), [](const Offset& x, const Offset& y) {
      return static_cast<int64_t>(x.di) * x.di + static_cast<int64_t>(x.dj) * x.dj <
             static_cast<int64_t>(y.di) * y.di + static_cast<int64_t>(y.dj) * y.dj;
    });
    p.deltas.reserve(p.offsets.size());
    p.offsetRings.reserve(p.offsets.size());
    for (const Offset& o : p.offsets) {
      p.deltas.push_back(-(static_cast<ptrdiff_t>(o.di) * p.pitch + o.dj));
      p.offsetRings.push_back(o.ring);
    }
  }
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
// result when asked; returns the number of offsets looked at.
// lastRing[c]: no source that can reach the pixel adds anything to channel c
// (red, green, blue) beyond that ring.
template <bool kClip>
int64_t FlareFastPasses::Plan::Gather(int32_t k, int32_t l, bool write, const int32_t* lastRing) const {
  Pixel32* out = dst + k * pitch + l;
  const Pixel32 base = *out;
  const int32_t needR = 255 - base.r, needG = 255 - base.g, needB = 255 - base.b;
  int32_t sumR = 0, sumG = 0, sumB = 0;
  bool lit = false;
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
    if (!lit || n >= count) continue;
    // A channel is done once it is saturated or gets nothing from the rings
    // to come; the pixel is done with all three.
    const int32_t next = offsetRings[n];
    const bool doneR = sumR >= needR || next > lastRing[0];
    const bool doneG = sumG >= needG || next > lastRing[1];
    const bool doneB = sumB >= needB || next > lastRing[2];
    if (doneR && doneG && doneB) break;
    if (static_cast<int>(doneR) + static_cast<int>(doneG) + static_cast<int>(doneB) == 2) {
      // One channel left: follow it alone (byte 2 red, 1 green, 0 blue).
      const size_t byte = !doneR ? 2 : !doneG ? 1 : 0;
      int32_t& sum = !doneR ? sumR : !doneG ? sumG : sumB;
      const int32_t need = !doneR ? needR : !doneG ? needG : needB;
      const int32_t last = lastRing[2 - byte];
      const unsigned shift = static_cast<unsigned>(byte) * 8;
      const uint8_t* table = amounts.data();
      int32_t running = sum;
      for (; n < count && running < need; ++n) {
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
      break;
    }
  }
  if (write && lit) *out = AddLight(base, static_cast<uint32_t>(sumR), static_cast<uint32_t>(sumG),
                                    static_cast<uint32_t>(sumB));
  return static_cast<int64_t>(n);
}

// Compares the estimated cost of spreading every source that reaches the
// band with that of gathering at every pixel of it, from a sample of pixels.
bool FlareFastPasses::Plan::GatherIsCheaper(int32_t rowBegin, int32_t rowEnd, const int32_t* lastRing) const {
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
    looked += static_cast<double>(Gather<true>(k, l, false, lastRing));  // at most the disc
    if (looked * pixels / kSamples > spread) return false;
  }
  return true;
}

void FlareFastPasses::Plan::LastRings(int32_t rowBegin, int32_t rowEnd, int32_t* lastRing) const {
  uint8_t most[3] = {0, 0, 0};
  const int64_t iBegin = std::max<int64_t>(0, rowBegin - range + 1);
  const int64_t iEnd = std::min<int64_t>(h, static_cast<int64_t>(rowEnd) + range);
  for (int64_t i = nextRow[static_cast<size_t>(iBegin)]; i < iEnd; i = nextRow[static_cast<size_t>(i) + 1])
    for (size_t c = 0; c < 3; ++c) most[c] = std::max(most[c], rowMax[static_cast<size_t>(i) * 3 + c]);
  for (size_t c = 0; c < 3; ++c) lastRing[c] = zeroFrom[most[c]] - 1;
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
  int32_t lastRing[3];
  p.LastRings(rowBegin, rowEnd, lastRing);
  if (p.GatherIsCheaper(rowBegin, rowEnd, lastRing)) {
    const int64_t kLo = p.offsetRowMax, kHi = static_cast<int64_t>(p.h) + p.offsetRowMin;  // k in [kLo, kHi)
    const int64_t lLo = p.offsetColMax, lHi = static_cast<int64_t>(p.w) + p.offsetColMin;
    for (int32_t k = rowBegin; k < rowEnd; ++k) {
      const bool rowInside = k >= kLo && k < kHi;
      for (int32_t l = 0; l < p.w; ++l) {
        if (rowInside && l >= lLo && l < lHi)
          p.Gather<false>(k, l, true, lastRing);
        else
          p.Gather<true>(k, l, true, lastRing);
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
