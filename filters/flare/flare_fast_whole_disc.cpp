// Whole discs, 16 pixels at a time: for bands where sources are dense, the
// band's sums are built level by level, nearest first, with saturating byte
// adds (SSE2) over planes of the source rows' amounts. The sums start from
// the copy pass's values, so a block of 16 pixels is done once each of its
// channels reads 255 in every lane or gets nothing from the levels to come,
// and the band is done when every block is. Why the bytes equal the plain
// renderer's: every amount is >= 0 and each byte add saturates, so a
// channel that starts at p and receives a_1 .. a_n one by one, saturating
// at each step, ends as min(255, p + a_1 + .. + a_n) in any order of the
// adds (each amount the table's, truncated ring by ring as the plain
// renderer does); once a sum reads 255 it stays 255, and the levels beyond a
// channel's reach add 0 to it. Without SSE2 the way does not apply.
//
// Figures (3000 x 2000 pictures of velune_bench, Value 10, every pixel a
// light; one core, ms; the shared 15-core machine at load 13 to 15):
//   Range                      10    40   100
//   bright, gather            762   642   667
//   bright, whole discs        70    90   204
//   grey, gather              150   147   164
//   grey, whole discs          57    97   189
// (Range 100 forced: a band's scratch there exceeds kWholeDiscScratchBytes,
// so the renderer gathers.) Without the early stop the bright picture took
// 187 ms at Range 10 (80 with it, in that run). On grey every gather is done in 8 looks, so at Range 100
// the planes around a band cost more than the gathers: the cost model of
// flare_fast_choice.cpp takes the gather there (160 ms) and whole discs at
// Range 10 and 40 (49 and 90 ms). Each level's planes are built only where
// its offsets reach from the blocks still at work, the planes of a channel
// no such block sums not at all, two neighbouring blocks are summed
// together, and the mask comes from the window's source map.
#include <algorithm>
#include <cstdint>
#include <cstring>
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
  std::vector<uint8_t> active;  // per block of 16 pixels: not yet done
};

// The eight bytes of a byte of the source map: 0xFF for each bit set, bit b
// at byte b of the word in memory (little-endian, as every SSE2 machine is).
struct BitsToBytes {
  uint64_t bytes[256];
  constexpr BitsToBytes() : bytes() {
    for (unsigned v = 0; v < 256; ++v)
      for (unsigned b = 0; b < 8; ++b)
        if ((v >> b) & 1) bytes[v] |= uint64_t{0xFF} << (8 * b);
  }
  const uint64_t& operator[](size_t v) const { return bytes[v]; }
};
constexpr BitsToBytes kBitsToBytes;

// Offsets ORed between two tests of whether a block is lit all through.
constexpr size_t kVisitsPerLitTest = 8;

}  // namespace
#endif

bool FlareFastPlan::SumWholeDiscs(int32_t rowBegin, int32_t rowEnd, const ChannelReach& reach) const {
#if defined(__SSE2__)
  // Only for discs whose every offset is in the list, and small ones.
  if (nearLimit < discLimit || offsets.size() > kWholeDiscMaxOffsets) return false;
  const int64_t tileWidth = std::min<int64_t>(w, kWholeDiscTileColumns);
  const int64_t bandRows = rowEnd - rowBegin;
  const int64_t blocks = (tileWidth + kWholeDiscLanes - 1) / kWholeDiscLanes;
  const int64_t stride = offsetColMax + blocks * kWholeDiscLanes + kWholeDiscLanes - offsetColMin;
  const int64_t planeRows = bandRows + offsetRowMax - offsetRowMin;
  const int64_t bytes = planeRows * stride * 4 + bandRows * blocks * (kWholeDiscLanes * 4 + 1) +
                        static_cast<int64_t>(offsets.size() * sizeof(ptrdiff_t));
  if (bytes > static_cast<int64_t>(kWholeDiscScratchBytes)) return false;  // the band is gathered
  WholeDiscScratch scratch;
  try {
    scratch.planes.resize(static_cast<size_t>(planeRows * stride) * 4);
    scratch.acc.resize(static_cast<size_t>(bandRows * blocks * kWholeDiscLanes) * 4);
    scratch.back.resize(offsets.size());
    scratch.active.resize(static_cast<size_t>(bandRows * blocks));
  } catch (const std::exception&) {
    return false;  // nothing written: the band is gathered
  }
  for (int64_t x0 = 0; x0 < w; x0 += tileWidth)
    SumWholeDiscTile(rowBegin, rowEnd, x0, std::min<int64_t>(tileWidth, w - x0), reach, &scratch);
  return true;
#else
  (void)rowBegin;
  (void)rowEnd;
  (void)reach;
  return false;
#endif
}

#if defined(__SSE2__)
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline bool AllSet(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1))) == 0xFFFF; }

// One tile of a band: its geometry in the scratch and the scratch's parts.
// Planes of the source rows the band reaches and of the source columns the
// tile's pixels reach, padded with non-sources: plane(i, j) at
// (i - iFirst) * stride + padLeft + (j - x0). The sums: acc (red, then
// green, then blue, accSize bytes each) and lit, row k of the band at
// (k - rowBegin) * accStride.
struct WholeDiscTile {
  int32_t rowBegin, rowEnd;
  int64_t x0, tileWidth;
  int64_t iFirst, planeRows, padLeft, blocks, stride, bandRows, accStride;
  size_t planeSize, accSize;
  // The source rows and columns that some pixel of the tile reaches.
  int64_t iBegin, iEnd, jBegin, jEnd;
  uint8_t* acc;
  uint8_t* lit;
  uint8_t* mask;
  uint8_t* plane[kChannels];
  ptrdiff_t* back;  // the offsets as distances in the planes

  int64_t Origin(int64_t k) const { return (k - iFirst) * stride + padLeft; }
};

WholeDiscTile TileOf(const FlareFastPlan& p, int32_t rowBegin, int32_t rowEnd, int64_t x0, int64_t tileWidth,
                     WholeDiscScratch& scratch) {
  WholeDiscTile t{};
  t.rowBegin = rowBegin;
  t.rowEnd = rowEnd;
  t.x0 = x0;
  t.tileWidth = tileWidth;
  t.iFirst = static_cast<int64_t>(rowBegin) - p.offsetRowMax;
  t.planeRows = static_cast<int64_t>(rowEnd) - 1 - p.offsetRowMin - t.iFirst + 1;
  t.padLeft = p.offsetColMax;
  t.blocks = (tileWidth + kWholeDiscLanes - 1) / kWholeDiscLanes;
  t.stride = t.padLeft + t.blocks * kWholeDiscLanes + kWholeDiscLanes - p.offsetColMin;
  t.bandRows = rowEnd - rowBegin;
  t.accStride = t.blocks * kWholeDiscLanes;
  t.planeSize = static_cast<size_t>(t.planeRows * t.stride);
  t.accSize = static_cast<size_t>(t.bandRows * t.accStride);
  t.jBegin = std::max<int64_t>(0, x0 - t.padLeft);
  t.jEnd = std::min<int64_t>(p.w, x0 + t.blocks * kWholeDiscLanes - p.offsetColMin);
  t.iBegin = std::max<int64_t>(0, t.iFirst);
  t.iEnd = std::min<int64_t>(p.h, t.iFirst + t.planeRows);
  t.acc = scratch.acc.data();
  t.lit = t.acc + 3 * t.accSize;
  t.mask = scratch.planes.data() + 3 * t.planeSize;
  for (size_t c = 0; c < kChannels; ++c) t.plane[c] = scratch.planes.data() + c * t.planeSize;
  t.back = scratch.back.data();
  for (size_t n = 0; n < p.offsets.size(); ++n)
    t.back[n] = -static_cast<ptrdiff_t>(p.offsets[n].di * t.stride + p.offsets[n].dj);
  return t;
}

// The planes cleared and the sums started from the copy pass's values, so
// that a channel is done once it reads 255; the lanes past the tile's edge
// start done.
void StartSums(const FlareFastPlan& p, const WholeDiscTile& t, WholeDiscScratch& scratch) {
  std::fill(scratch.planes.begin(), scratch.planes.begin() + static_cast<ptrdiff_t>(t.planeSize * 4), uint8_t{0});
  std::fill(t.acc, t.acc + t.accSize * 4, uint8_t{0xFF});
  for (int32_t k = t.rowBegin; k < t.rowEnd; ++k) {
    const Pixel32* out = p.dst + k * p.pitch + t.x0;
    const size_t row = static_cast<size_t>((k - t.rowBegin) * t.accStride);
    for (int64_t l = 0; l < t.tileWidth; ++l) {
      t.acc[row + static_cast<size_t>(l)] = out[l].r;
      t.acc[t.accSize + row + static_cast<size_t>(l)] = out[l].g;
      t.acc[2 * t.accSize + row + static_cast<size_t>(l)] = out[l].b;
      t.lit[row + static_cast<size_t>(l)] = 0;
    }
  }
}

// The source mask, from the window's source map, eight columns at a time
// where they are a whole byte of it.
void BuildMask(const FlareFastPlan& p, const WholeDiscTile& t) {
  for (int64_t i = t.iBegin; i < t.iEnd; ++i) {
    const uint64_t* words = p.RowBits(i);
    uint8_t* to = t.mask + (i - t.iFirst) * t.stride + t.padLeft - t.x0;  // plus j: plane(i, j)
    for (int64_t j = t.jBegin; j < t.jEnd;) {
      const uint64_t word = words[j / 64];
      if (j % 8 == 0 && j + 8 <= t.jEnd) {
        std::memcpy(to + j, &kBitsToBytes[(word >> (j % 64)) & 0xFF], 8);
        j += 8;
      } else {
        to[j] = ((word >> (j % 64)) & 1) != 0 ? 0xFF : 0;
        ++j;
      }
    }
  }
}

// Lit: some source anywhere in the disc, the rim included; nearest first, so
// that a block among sources is known lit after a few offsets.
void MarkLit(const FlareFastPlan& p, const WholeDiscTile& t) {
  const size_t count = p.offsets.size();
  for (int32_t k = t.rowBegin; k < t.rowEnd; ++k) {
    const uint8_t* at = t.mask + t.Origin(k);
    uint8_t* out = t.lit + (k - t.rowBegin) * t.accStride;
    for (int64_t x = 0; x < t.accStride; x += kWholeDiscLanes) {
      __m128i any = _mm_setzero_si128();
      for (size_t n = 0; n < count; ++n) {
        any = _mm_or_si128(any, Load(at + x + t.back[n]));
        if (n % kVisitsPerLitTest == kVisitsPerLitTest - 1 && AllSet(any)) break;
      }
      Store(out + x, any);
    }
  }
}

// The blocks of the band not yet done, and their bounds; the channels some
// of them still sum (the planes of the others are not built).
struct ActiveBlocks {
  std::vector<uint8_t>& active;
  int64_t count;
  int64_t kFirst, kLast, bFirst, bLast;
  bool wanted[kChannels];
};

// One level's offsets [first, last): the planes of its amounts where they
// reach the active blocks (elsewhere the planes may hold an earlier level's,
// which no block of this level reads), then the saturating byte sums of the
// active blocks, and which of them are done.
void AddLevel(const FlareFastPlan& p, const WholeDiscTile& t, size_t first, size_t last, const bool* live,
              const FlareFastPlan::ChannelReach& reach, ActiveBlocks& blocks) {
  const int32_t level = p.offsets[first].ring;
  int32_t diMin = p.offsets[first].di, diMax = diMin, djMin = p.offsets[first].dj, djMax = djMin;
  for (size_t n = first; n < last; ++n) {
    diMin = std::min(diMin, p.offsets[n].di);
    diMax = std::max(diMax, p.offsets[n].di);
    djMin = std::min(djMin, p.offsets[n].dj);
    djMax = std::max(djMax, p.offsets[n].dj);
  }
  const uint8_t* table = p.AmountsOf(level);
  const int64_t iLo = std::max<int64_t>(t.iBegin, t.rowBegin + blocks.kFirst - diMax);
  const int64_t iHi = std::min<int64_t>(t.iEnd, t.rowBegin + blocks.kLast - diMin + 1);
  const int64_t jLo = std::max<int64_t>(t.jBegin, t.x0 + blocks.bFirst * kWholeDiscLanes - djMax);
  const int64_t jHi = std::min<int64_t>(t.jEnd, t.x0 + (blocks.bLast + 1) * kWholeDiscLanes - djMin);
  for (int64_t i = iLo; i < iHi; ++i) {
    const Pixel32* row = p.src + i * p.pitch;
    const int64_t at = (i - t.iFirst) * t.stride + t.padLeft - t.x0;
    for (int c = 0; c < kChannels; ++c) {
      if (!live[c]) continue;
      uint8_t* to = t.plane[c] + at;
      const uint8_t Pixel32::* channel = kChannelOf[c];
      for (int64_t j = jLo; j < jHi; ++j) to[j] = table[row[j].*channel] & t.mask[at + j];
    }
  }
  int64_t nkFirst = t.bandRows, nkLast = -1, nbFirst = t.blocks, nbLast = -1;
  bool stillWanted[kChannels] = {false, false, false};
  for (int64_t kk = blocks.kFirst; kk <= blocks.kLast; ++kk) {
    const int64_t o = t.Origin(t.rowBegin + kk);
    uint8_t* rowActive = blocks.active.data() + kk * t.blocks;
    // Two neighbouring blocks at a time, so that each offset's distance is
    // loaded once for both. Adding to a block that is done changes nothing:
    // each of its channels is saturated or no longer live.
    for (int64_t bx = blocks.bFirst; bx <= blocks.bLast; bx += 2) {
      const bool pair = bx + 1 <= blocks.bLast;
      const bool on[2] = {rowActive[bx] != 0, pair && rowActive[bx + 1] != 0};
      if (!on[0] && !on[1]) continue;
      const int64_t x = bx * kWholeDiscLanes;
      bool open[2][kChannels];
      for (int c = 0; c < kChannels; ++c) {
        uint8_t* sums = t.acc + static_cast<size_t>(c) * t.accSize + kk * t.accStride + x;
        __m128i sum0 = Load(sums);
        __m128i sum1 = pair ? Load(sums + kWholeDiscLanes) : _mm_set1_epi8(-1);
        if (live[c] && ((on[0] && !AllSet(sum0)) || (on[1] && !AllSet(sum1)))) {
          const uint8_t* from = t.plane[c] + o + x;
          if (pair) {
            for (size_t n = first; n < last; ++n) {
              const uint8_t* at = from + t.back[n];
              sum0 = _mm_adds_epu8(sum0, Load(at));
              sum1 = _mm_adds_epu8(sum1, Load(at + kWholeDiscLanes));
            }
            Store(sums + kWholeDiscLanes, sum1);
          } else {
            for (size_t n = first; n < last; ++n) sum0 = _mm_adds_epu8(sum0, Load(from + t.back[n]));
          }
          Store(sums, sum0);
        }
        open[0][c] = !AllSet(sum0) && level < reach.level[c];
        open[1][c] = !AllSet(sum1) && level < reach.level[c];
      }
      for (int half = 0; half < 2; ++half) {
        if (!on[half]) continue;
        const bool done = !open[half][kRed] && !open[half][kGreen] && !open[half][kBlue];
        if (done) {
          rowActive[bx + half] = 0;
          --blocks.count;
          continue;
        }
        for (int c = 0; c < kChannels; ++c) stillWanted[c] = stillWanted[c] || open[half][c];
        nkFirst = std::min(nkFirst, kk);
        nkLast = kk;
        nbFirst = std::min(nbFirst, bx + half);
        nbLast = std::max(nbLast, bx + half);
      }
    }
  }
  blocks.kFirst = nkFirst;
  blocks.kLast = nkLast;
  blocks.bFirst = nbFirst;
  blocks.bLast = nbLast;
  std::copy(stillWanted, stillWanted + kChannels, blocks.wanted);
}

// Level by level, nearest first (the list is sorted, so each level's offsets
// are consecutive). A block is done once each of its channels reads 255 in
// all 16 lanes or gets nothing from the levels to come (the band's reach);
// the level loop ends when every block is. Saturating sums from the copy
// pass's value end as min(255, that value + the whole sum), which is what
// adding the amounts one by one with saturation gives, in any order.
void SumLevels(const FlareFastPlan& p, const WholeDiscTile& t, const FlareFastPlan::ChannelReach& reach,
               WholeDiscScratch& scratch) {
  std::fill(scratch.active.begin(), scratch.active.begin() + static_cast<ptrdiff_t>(t.bandRows * t.blocks),
            uint8_t{1});
  ActiveBlocks blocks{scratch.active, t.bandRows * t.blocks, 0, t.bandRows - 1, 0, t.blocks - 1, {true, true, true}};
  const size_t count = p.offsets.size();
  for (size_t first = 0; first < count && blocks.count > 0;) {
    const int32_t level = p.offsets[first].ring;
    size_t last = first;
    while (last < count && p.offsets[last].ring == level) ++last;
    bool live[kChannels];
    bool anyLive = false;
    for (int c = 0; c < kChannels; ++c) {
      live[c] = level <= reach.level[c] && blocks.wanted[c];
      anyLive = anyLive || live[c];
    }
    if (!anyLive) break;  // nothing more reaches any pixel of the band
    const uint8_t* table = p.AmountsOf(level);
    bool any = false;
    for (size_t v = 0; v < kValues && !any; ++v) any = table[v] != 0;
    if (any) AddLevel(p, t, first, last, live, reach, blocks);
    first = last;
  }
}

// The lit pixels of the tile get their sums, opaque.
void WriteSums(const FlareFastPlan& p, const WholeDiscTile& t) {
  for (int32_t k = t.rowBegin; k < t.rowEnd; ++k) {
    const size_t row = static_cast<size_t>((k - t.rowBegin) * t.accStride);
    Pixel32* out = p.dst + k * p.pitch + t.x0;
    for (int64_t l = 0; l < t.tileWidth; ++l) {
      const size_t n = row + static_cast<size_t>(l);
      if (t.lit[n] == 0) continue;
      out[l] = Pixel32{t.acc[2 * t.accSize + n], t.acc[t.accSize + n], t.acc[n], 255};
    }
  }
}

}  // namespace

void FlareFastPlan::SumWholeDiscTile(int32_t rowBegin, int32_t rowEnd, int64_t x0, int64_t tileWidth,
                                     const ChannelReach& reach, void* scratchSpace) const {
  WholeDiscScratch& scratch = *static_cast<WholeDiscScratch*>(scratchSpace);
  const WholeDiscTile tile = TileOf(*this, rowBegin, rowEnd, x0, tileWidth, scratch);
  StartSums(*this, tile, scratch);
  BuildMask(*this, tile);
  MarkLit(*this, tile);
  SumLevels(*this, tile, reach, scratch);
  WriteSums(*this, tile);
}
#endif

}  // namespace velune
