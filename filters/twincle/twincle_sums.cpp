// Twincle's sums along the arms (twincle_sums.h).
//
// FIGURES
//
// Each tile holds, for its rows and columns and the arms' reach around them,
// every source's start (less one decrement) per channel and a plane of ones
// for the sources; every (arm, step, tile row) then adds
// max(start - step × decrement, source) to the row's sums, eight pixels at a
// time. The cost is the arms' steps per pixel, whatever the sources are.
#include "filters/twincle/twincle_sums.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/light.h"

namespace velune {

namespace {

// A tile: this many columns (whole vectors) and at most this many rows.
constexpr int32_t kTileColumns = 256;
constexpr int32_t kTileRows = 64;
// The lanes of a vector: 16-bit sums in 128 bits (SSE2, in the DLL too).
constexpr int32_t kLanes = 8;
using Lanes = int16_t __attribute__((vector_size(16)));
using UnsignedLanes = uint16_t __attribute__((vector_size(16)));

// The cost model, in looks of a gather per pixel: each arm step over a
// pixel, and the tile's planes (built over the reach around the tile).
constexpr double kStepCost = 0.08;
constexpr double kPlaneCost = 1.0;

inline Lanes Load(const int16_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

bool TwincleSums::Start(const FastRun& run, const TwincleSettings& settings, int64_t straightSteps,
                        int64_t diagonalLimit) {
  run_ = &run;
  if (settings.Hoko == kSnowCross || straightSteps < 1) return false;
  const int64_t decrement = TwincleDecrement(settings.Range);
  int64_t armSteps = 0, reach = -1, lastStep[kTwincleArmCount];
  for (int a = 0; a < kTwincleArmCount; ++a) {
    int64_t& last = lastStep[a];
    last = -1;
    if (TwincleDraws(settings.Hoko, kTwincleArms[a].kind)) {
      last = straightSteps - 1;
      if (kTwincleArms[a].kind == TwincleArmKind::kDiagonal) last = std::min(last, diagonalLimit - 1);
    }
    armSteps += last + 1;
    reach = std::max(reach, last);
  }
  if (reach < 0) return false;
  // The largest start that matters, and the sums' bound: every term at most
  // that start, every pixel at most armSteps terms.
  const int64_t top = 255 + reach * decrement;
  if (top > INT16_MAX || (reach + 1) * decrement > INT16_MAX || armSteps * top > UINT16_MAX) return false;
  for (int a = 0; a < kTwincleArmCount; ++a) lastStep_[a] = static_cast<int32_t>(lastStep[a]);
  reach_ = static_cast<int32_t>(reach);
  decrement_ = static_cast<int16_t>(decrement);
  for (int v = 0; v < 256; ++v)
    first_[v] = static_cast<int16_t>(
        std::min(top, TwincleStartAmount(static_cast<uint8_t>(v), settings.Value) - decrement));
  const double margin = static_cast<double>(kTileRows + 2 * reach) * static_cast<double>(kTileColumns + 2 * reach) /
                        (static_cast<double>(kTileRows) * kTileColumns);
  costPerPixel_ = kStepCost * static_cast<double>(armSteps) + kPlaneCost * margin;
  return true;
}

void TwincleSums::Band(int32_t rowBegin, int32_t rowEnd) const {
  const FastRun& run = *run_;
  const int32_t w = run.w, h = run.h, reach = reach_;
  // The planes: red, green, blue starts and the source plane, rows of the
  // tile and reach rows above and below, columns likewise.
  const ptrdiff_t planeColumns = kTileColumns + 2 * reach;
  const ptrdiff_t planeSize = (kTileRows + 2 * reach) * planeColumns;
  std::vector<int16_t> planes(static_cast<size_t>(4 * planeSize));
  const int16_t* const red = planes.data();
  const int16_t* const green = red + planeSize;
  const int16_t* const blue = green + planeSize;
  const int16_t* const source = blue + planeSize;
  // The steps that reach a row: where in the planes their sources lie (for
  // the row's first column), what they take off the start, and the way the
  // arm moves along the row.
  struct Step {
    ptrdiff_t at;
    int16_t taken;
    int32_t dx;
  };
  std::vector<Step> steps;
  steps.reserve(static_cast<size_t>(kTwincleArmCount) * static_cast<size_t>(reach + 1));

  for (int32_t tileTop = rowBegin; tileTop < rowEnd; tileTop += kTileRows) {
    const int32_t tileRows = std::min(kTileRows, rowEnd - tileTop);
    const int32_t planeTop = tileTop - reach, planeRows = tileRows + 2 * reach;
    for (int32_t tileLeft = 0; tileLeft < w; tileLeft += kTileColumns) {
      const int32_t planeLeft = tileLeft - reach;
      // The planes, 0 outside the rectangle and where no source lies.
      std::fill(planes.begin(), planes.end(), int16_t{0});
      const int32_t columnFirst = std::max(0, planeLeft);
      const int32_t columnEnd = std::min<int32_t>(w, planeLeft + static_cast<int32_t>(planeColumns));
      for (int32_t r = std::max(0, -planeTop); r < planeRows && planeTop + r < h; ++r) {
        const Pixel32* row = run.src + static_cast<ptrdiff_t>(planeTop + r) * run.pitch;
        const ptrdiff_t at = r * planeColumns - planeLeft;
        int16_t* const outRed = planes.data() + at;
        for (int32_t j = columnFirst; j < columnEnd; ++j) {
          const Pixel32 p = row[j];
          if (!run.IsSource(p)) continue;
          outRed[j] = first_[p.r];
          outRed[j + planeSize] = first_[p.g];
          outRed[j + 2 * planeSize] = first_[p.b];
          outRed[j + 3 * planeSize] = 1;
        }
      }
      const int32_t tileEnd = std::min(w, tileLeft + kTileColumns);
      for (int32_t y = 0; y < tileRows; ++y) {
        const int32_t row = tileTop + y;
        steps.clear();
        for (int a = 0; a < kTwincleArmCount; ++a) {
          const int32_t dy = kTwincleArms[a].dy, dx = kTwincleArms[a].dx;
          if (lastStep_[a] < 0 || TwincleStepsFree(dy, row, h) < 0) continue;
          for (int32_t k = 0; k <= lastStep_[a]; ++k) {
            const int32_t sourceRow = row - dy * k;
            if (sourceRow < 0 || sourceRow >= h) break;  // and every further step
            steps.push_back(Step{(sourceRow - planeTop) * planeColumns + reach - dx * k,
                                 static_cast<int16_t>(k * decrement_), dx});
          }
        }
        Pixel32* const out = run.dst + static_cast<ptrdiff_t>(row) * run.pitch;
        for (int32_t x = 0; x < tileEnd - tileLeft; x += kLanes) {
          UnsignedLanes sumRed{}, sumGreen{}, sumBlue{};
          for (const Step& step : steps) {
            const ptrdiff_t at = step.at + x;
            const Lanes one = Load(source + at);
            const Lanes r = Load(red + at) - step.taken;
            const Lanes g = Load(green + at) - step.taken;
            const Lanes b = Load(blue + at) - step.taken;
            sumRed += reinterpret_cast<UnsignedLanes>(r > one ? r : one);
            sumGreen += reinterpret_cast<UnsignedLanes>(g > one ? g : one);
            sumBlue += reinterpret_cast<UnsignedLanes>(b > one ? b : one);
          }
          uint16_t sums[3][kLanes];
          std::memcpy(sums[0], &sumRed, sizeof sumRed);
          std::memcpy(sums[1], &sumGreen, sizeof sumGreen);
          std::memcpy(sums[2], &sumBlue, sizeof sumBlue);
          // The first column takes nothing from the arms moving left, the
          // last nothing from those moving right: what they added is taken
          // off again (exactly: no sum has wrapped).
          const auto bar = [&](int32_t column, int32_t dx) {
            const int32_t lane = column - tileLeft - x;
            if (lane < 0 || lane >= kLanes) return;
            for (const Step& step : steps) {
              if (step.dx != dx) continue;
              const ptrdiff_t at = step.at + x + lane;
              const int16_t taken = static_cast<int16_t>(source[at]);
              sums[0][lane] = static_cast<uint16_t>(sums[0][lane] - std::max<int32_t>(red[at] - step.taken, taken));
              sums[1][lane] = static_cast<uint16_t>(sums[1][lane] - std::max<int32_t>(green[at] - step.taken, taken));
              sums[2][lane] = static_cast<uint16_t>(sums[2][lane] - std::max<int32_t>(blue[at] - step.taken, taken));
            }
          };
          bar(0, -1);
          bar(w - 1, 1);
          Pixel32* const pixels = out + tileLeft + x;
          const int32_t lanes = std::min(kLanes, tileEnd - tileLeft - x);
          for (int32_t n = 0; n < lanes; ++n)
            if (sums[0][n] != 0) pixels[n] = AddLight(pixels[n], sums[0][n], sums[1][n], sums[2][n]);
        }
      }
    }
  }
}

}  // namespace velune
