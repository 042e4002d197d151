// Twincle's sums along the arms (twincle_sums.h).
//
// Figures (shared 15-core machine, load average 10 to 30, each set side by
// side with the tree before this strategy, medians of five runs), SunnyCross
// Range 10 on the bright picture, every pixel a light source:
//   - velune_bench, 3000 x 2000: one thread 73 ms (before 545 ms), all cores
//     11.5 ms (before 59.9 ms) against a copy of 1.29 ms: 8.9 times the copy
//     (before 38);
//   - render_timer, 6000 x 4000: all cores 35 ms (before 256 ms) against a
//     memcpy of the picture of 7.5 ms: 4.6 times (before 34);
//   - ffmpeg at 1920 x 1080 through the frei0r filter, threshold 0: 90
//     frames/s (before 31) against gblur=sigma=10's 59.
// Gathering, each pixel looks along the arms source by source with a table
// lookup per channel and stops at 255; the sums do the same steps sixteen
// pixels at a time with saturating byte arithmetic and the same stop, which
// is why no library call (a box or Gaussian blur) does: the amounts are not
// a linear function of the sources.
//
// Each tile holds, for its rows and columns and the arms' reach around them,
// every source's start (less one decrement) per channel and a plane of ones
// for the sources. Every run of 16 pixels of a tile row then starts from its
// first-pass channels and adds, step by step, nearest steps first,
// max(start - step × decrement, source) with saturation, until all its
// channels are at 255 and all its pixels lit, or the steps are done.
#include "filters/twincle/twincle_sums.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/light.h"

namespace velune {

namespace {

// A tile: this many columns (whole vectors) and at most this many rows.
constexpr int32_t kTileColumns = 256;
constexpr int32_t kTileRows = 64;
// The pixels of a run: the bytes of a vector (SSE2, in the DLL too).
constexpr int32_t kLanes = 16;
// The arms' reach around a tile is at most this: the tile's planes stay
// within a megabyte. Where straight arms run along rows or columns, the
// gather's line counts win beyond half of it (bright 3000 x 2000 picture,
// SunnyCross: sums 12, 18, 29, 34 and 37 ms at Range 10, 30, 50, 70 and 100,
// the gather with its counts 57, 68, 39, 29 and 31 ms), so the sums stop
// there.
constexpr int64_t kMostReach = 128;
constexpr int64_t kMostReachBesideCounts = 64;
// Runs of pixels check whether they may stop after this many steps.
constexpr size_t kStepsBetweenStops = 8;

// The cost model, in looks of a gather per pixel: each arm step over a
// pixel, and the tile's planes (built over the reach around the tile).
constexpr double kStepCost = 0.05;
constexpr double kPlaneCost = 1.0;

}  // namespace

bool TwincleSums::Start(const FastRun& run, const TwincleSettings& settings,
                        const int64_t (&lastStep)[kTwincleArmCount]) {
  run_ = &run;
#if !defined(__SSE2__)
  return false;
#endif
  if (settings.Hoko == kSnowCross) return false;
  const int64_t decrement = TwincleDecrement(settings.Range);
  int64_t armSteps = 0, reach = -1;
  for (int a = 0; a < kTwincleArmCount; ++a) {
    armSteps += lastStep[a] + 1;
    reach = std::max(reach, lastStep[a]);
  }
  const bool counted =
      TwincleDraws(settings.Hoko, TwincleArmKind::kVertical) || TwincleDraws(settings.Hoko, TwincleArmKind::kHorizontal);
  if (reach < 0 || reach > (counted ? kMostReachBesideCounts : kMostReach)) return false;
  // Every start less one decrement must fit a byte (the brightest source
  // first: starts grow with the channel).
  for (int v = 0; v < 256; ++v) {
    const int64_t first = TwincleStartAmount(static_cast<uint8_t>(v), settings.Value) - decrement;
    if (first > 255) return false;
    first_[v] = static_cast<uint8_t>(std::max<int64_t>(first, 0));
  }
  for (int a = 0; a < kTwincleArmCount; ++a) lastStep_[a] = static_cast<int32_t>(lastStep[a]);
  reach_ = static_cast<int32_t>(reach);
  decrement_ = decrement;
  const double margin = static_cast<double>(kTileRows + 2 * reach) * static_cast<double>(kTileColumns + 2 * reach) /
                        (static_cast<double>(kTileRows) * kTileColumns);
  costPerPixel_ = kStepCost * static_cast<double>(armSteps) + kPlaneCost * margin;
  return true;
}

#if defined(__SSE2__)

namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

}  // namespace

// A 32-bit Windows host may call in on a stack aligned to 4 bytes only; the
// vectors kept on the stack need 16, so the band aligns its own.
#if defined(__i386__) && defined(_WIN32)
__attribute__((force_align_arg_pointer))
#endif
void TwincleSums::Band(int32_t rowBegin, int32_t rowEnd) const {
  const FastRun& run = *run_;
  const int32_t w = run.w, h = run.h, reach = reach_;
  // The planes: red, green, blue starts and the source plane, rows of the
  // tile and reach rows above and below, columns likewise.
  const ptrdiff_t planeColumns = kTileColumns + 2 * reach;
  const ptrdiff_t planeSize = (kTileRows + 2 * reach) * planeColumns;
  std::vector<uint8_t> planes(static_cast<size_t>(4 * planeSize));
  const uint8_t* const red = planes.data();
  const uint8_t* const green = red + planeSize;
  const uint8_t* const blue = green + planeSize;
  const uint8_t* const source = blue + planeSize;
  // The steps that reach a row: where in the planes their sources lie (for
  // the row's first column), what they take off the start (in every lane of
  // `taken`'s vector of the step), and the way the arm moves along the row.
  struct Step {
    ptrdiff_t at;
    int32_t dx;
  };
  std::vector<Step> steps;
  std::vector<uint8_t> taken;
  steps.reserve(static_cast<size_t>(kTwincleArmCount) * static_cast<size_t>(reach + 1));
  taken.reserve(steps.capacity() * kLanes);
  const __m128i ones = _mm_set1_epi8(-1);

  for (int32_t tileTop = rowBegin; tileTop < rowEnd; tileTop += kTileRows) {
    const int32_t tileRows = std::min(kTileRows, rowEnd - tileTop);
    const int32_t planeTop = tileTop - reach, planeRows = tileRows + 2 * reach;
    for (int32_t tileLeft = 0; tileLeft < w; tileLeft += kTileColumns) {
      const int32_t planeLeft = tileLeft - reach;
      // The planes, 0 outside the rectangle and where no source lies.
      std::fill(planes.begin(), planes.end(), uint8_t{0});
      const int32_t columnFirst = std::max(0, planeLeft);
      const int32_t columnEnd = std::min<int32_t>(w, planeLeft + static_cast<int32_t>(planeColumns));
      for (int32_t r = std::max(0, -planeTop); r < planeRows && planeTop + r < h; ++r) {
        const Pixel32* row = run.src + static_cast<ptrdiff_t>(planeTop + r) * run.pitch;
        uint8_t* const out = planes.data() + r * planeColumns - planeLeft;
        for (int32_t j = columnFirst; j < columnEnd; ++j) {
          const Pixel32 p = row[j];
          if (!run.IsSource(p)) continue;
          out[j] = first_[p.r];
          out[j + planeSize] = first_[p.g];
          out[j + 2 * planeSize] = first_[p.b];
          out[j + 3 * planeSize] = 1;
        }
      }
      const int32_t tileEnd = std::min(w, tileLeft + kTileColumns);
      for (int32_t y = 0; y < tileRows; ++y) {
        const int32_t row = tileTop + y;
        // Nearest steps first, so that a run of pixels can stop early.
        steps.clear();
        taken.clear();
        for (int32_t k = 0; k <= reach; ++k)
          for (int a = 0; a < kTwincleArmCount; ++a) {
            const int32_t dy = kTwincleArms[a].dy, dx = kTwincleArms[a].dx;
            const int32_t sourceRow = row - dy * k;
            if (k > lastStep_[a] || TwincleStepsFree(dy, row, h) < 0 || sourceRow < 0 || sourceRow >= h) continue;
            steps.push_back(Step{(sourceRow - planeTop) * planeColumns + reach - dx * k, dx});
            taken.insert(taken.end(), kLanes, static_cast<uint8_t>(std::min<int64_t>(255, k * decrement_)));
          }
        Pixel32* const out = run.dst + static_cast<ptrdiff_t>(row) * run.pitch;
        for (int32_t x = 0; x < tileEnd - tileLeft; x += kLanes) {
          Pixel32* const pixels = out + tileLeft + x;
          const int32_t lanes = std::min(kLanes, tileEnd - tileLeft - x);
          // The run's first-pass channels; lanes past the row's end at 255,
          // so that they never keep the run going.
          uint8_t channels[4][kLanes];
          for (int32_t n = 0; n < kLanes; ++n) {
            const bool in = n < lanes;
            channels[0][n] = in ? pixels[n].r : 255;
            channels[1][n] = in ? pixels[n].g : 255;
            channels[2][n] = in ? pixels[n].b : 255;
            channels[3][n] = 0;
          }
          __m128i sumRed = Load(channels[0]), sumGreen = Load(channels[1]), sumBlue = Load(channels[2]);
          __m128i visited = Load(channels[3]);
          // The first column takes nothing from the arms moving left, the
          // last nothing from those moving right: their lanes are masked
          // off in the runs that hold those columns.
          const auto barring = [&](int32_t column) {
            const int32_t lane = column - tileLeft - x;
            uint8_t mask[kLanes];
            for (int32_t n = 0; n < kLanes; ++n) mask[n] = n == lane ? 0 : 0xff;
            return Load(mask);
          };
          const __m128i barLeft = barring(0), barRight = barring(w - 1);
          const bool barred = tileLeft + x == 0 || tileLeft + x + kLanes >= w;
          const auto add = [&](size_t n, const __m128i bar) {
            const ptrdiff_t at = steps[n].at + x;
            const __m128i step = Load(&taken[n * kLanes]);
            const __m128i one = _mm_and_si128(Load(source + at), bar);
            const __m128i r = _mm_max_epu8(_mm_subs_epu8(Load(red + at), step), one);
            const __m128i g = _mm_max_epu8(_mm_subs_epu8(Load(green + at), step), one);
            const __m128i b = _mm_max_epu8(_mm_subs_epu8(Load(blue + at), step), one);
            sumRed = _mm_adds_epu8(sumRed, _mm_and_si128(r, bar));
            sumGreen = _mm_adds_epu8(sumGreen, _mm_and_si128(g, bar));
            sumBlue = _mm_adds_epu8(sumBlue, _mm_and_si128(b, bar));
            visited = _mm_or_si128(visited, one);
          };
          const size_t count = steps.size();
          for (size_t first = 0; first < count; first += kStepsBetweenStops) {
            const size_t end = std::min(count, first + kStepsBetweenStops);
            if (barred) {
              for (size_t n = first; n < end; ++n)
                add(n, steps[n].dx < 0 ? barLeft : steps[n].dx > 0 ? barRight : ones);
            } else {
              for (size_t n = first; n < end; ++n) add(n, ones);
            }
            // A pixel at 255 in every channel is opaque (the first pass
            // gives 255 only where alpha is 255), so no arm can change it.
            const __m128i full = _mm_and_si128(_mm_and_si128(sumRed, sumGreen), sumBlue);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(full, ones)) == 0xffff) break;
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(channels[0]), sumRed);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(channels[1]), sumGreen);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(channels[2]), sumBlue);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(channels[3]), visited);
          for (int32_t n = 0; n < lanes; ++n)
            if (channels[3][n] != 0) pixels[n] = Pixel32{channels[2][n], channels[1][n], channels[0][n], 255};
        }
      }
    }
  }
}

#else

void TwincleSums::Band(int32_t, int32_t) const {}  // Start refuses every run

#endif

}  // namespace velune
