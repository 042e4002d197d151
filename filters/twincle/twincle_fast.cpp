#include "filters/twincle/twincle_fast.h"

#include "filters/twincle/twincle_reference.h"

#include <algorithm>
#include <vector>

#include "framework/fast_run.h"
#include "framework/light.h"

namespace velune {

namespace {

uint8_t Clamp255(int64_t amount) { return amount >= 255 ? uint8_t{255} : static_cast<uint8_t>(amount); }

}  // namespace

struct TwincleFastPasses::Plan : FastRun {
  TwincleSettings settings{};

  bool vertical = false, horizontal = false, diagonal = false, oblique = false;
  int64_t diagonalLimit = 0;
  // Straight steps 0 .. straightSteps - 1 can write; straight[k * 256 + v] is
  // the amount of step k for a channel value v (255 for anything more).
  int64_t straightSteps = 0;
  std::vector<uint8_t> straight;
  // Oblique steps 0 .. obliqueSteps - 1 can write: their whole rows and the
  // far and near shares per channel value.
  int64_t obliqueSteps = 0;
  std::vector<int64_t> obliqueRows;
  std::vector<uint8_t> farShare, nearShare;

  // Source counts along the straight lines, for a lower bound of the light
  // (every straight visit adds at least 1 to every channel):
  // rowPrefix[i * (w + 1) + j]: sources in row i before column j;
  // columnPrefix[i * w + j]: sources in column j above row i.
  std::vector<int32_t> rowPrefix;
  std::vector<int32_t> columnPrefix;

  // Visits of vertical and horizontal arms that reach (y, x): each adds at
  // least 1 to every channel.
  int64_t StraightVisits(int32_t y, int32_t x) const;

  const uint8_t* Step(int64_t k) const { return straight.data() + k * 256; }

  int64_t Gather(int32_t y, int32_t x, bool write, int64_t lookLimit) const;
  void Spread(int32_t i, int32_t j, int32_t rowBegin, int32_t rowEnd) const;
  bool GatherIsCheaper(int32_t rowBegin, int32_t rowEnd) const;
};

TwincleFastPasses::TwincleFastPasses(const RenderTarget& target, const TwincleSettings& settings,
                                     const DrawColor& drawColor, FastMethod method)
    : plan_(new Plan) {
  Plan& p = *plan_;
  p.settings = settings;
  if (!p.Start(target, drawColor, method, settings.Replace, settings.Range)) return;
  if (p.range < 0) return;  // no arms at all

  const int32_t hoko = settings.Hoko;
  p.vertical = hoko != kDiagonalCross;
  p.horizontal = hoko == kCross || hoko == kSunnyCross;
  p.diagonal = hoko == kSunnyCross || hoko == kDiagonalCross;
  p.oblique = hoko == kSnowCross;

  const int64_t R = p.range;
  const int64_t decrement = std::max<int64_t>(1, R / 255);
  p.diagonalLimit = TwincleDiagonalLimit(settings.Range);
  // A straight arm never writes beyond the rectangle's larger side.
  p.straightSteps = std::min<int64_t>(R, std::max(p.w, p.h)) + 1;
  p.straight.resize(BufferCount(static_cast<uint64_t>(p.straightSteps), 256, 1));
  int64_t start[256];
  for (int v = 0; v < 256; ++v) start[v] = TwincleStartAmount(static_cast<uint8_t>(v), settings.Value);
  for (int64_t k = 0; k < p.straightSteps; ++k)
    for (int v = 0; v < 256; ++v)
      p.straight[static_cast<size_t>(k * 256 + v)] = Clamp255(std::max<int64_t>(1, start[v] - (k + 1) * decrement));

  if (p.oblique) {
    // The number of whole s >= 0 below Range × √3/2; an oblique step s writes
    // only while s < w - 1.
    const double limit = static_cast<double>(R) * kObliqueStepFactor;
    int64_t steps = 0;
    if (limit > 0) {
      steps = static_cast<int64_t>(limit);
      if (static_cast<double>(steps) < limit) ++steps;
    }
    p.obliqueSteps = std::min<int64_t>(steps, std::max<int64_t>(0, p.w - 1));
    p.obliqueRows.resize(static_cast<size_t>(p.obliqueSteps));
    p.farShare.resize(BufferCount(static_cast<uint64_t>(p.obliqueSteps), 256, 1));
    p.nearShare.resize(BufferCount(static_cast<uint64_t>(p.obliqueSteps), 256, 1));
    double amount[256];
    for (int v = 0; v < 256; ++v)
      amount[v] = static_cast<double>(std::max<int64_t>(1, start[v] - (R + 1) * decrement));
    for (int64_t n = 0; n < p.obliqueSteps; ++n) {
      const double s = static_cast<double>(n);
      const double t = s * kObliqueRowsPerColumn;
      const int64_t r = static_cast<int64_t>(t);
      const double f = t - static_cast<double>(r);
      p.obliqueRows[static_cast<size_t>(n)] = r;
      for (int v = 0; v < 256; ++v) {
        p.farShare[static_cast<size_t>(n * 256 + v)] = Clamp255(static_cast<int64_t>(f * amount[v] + 4.0));
        p.nearShare[static_cast<size_t>(n * 256 + v)] =
            Clamp255(static_cast<int64_t>((1.0 - f) * amount[v] + 4.0));
      }
    }
  }
  p.columns.resize(BufferCount(static_cast<uint64_t>(p.h), static_cast<uint64_t>(p.w), sizeof(int32_t)));
  // The line counts are built only for dense sources (BetweenPasses), but
  // their memory is taken now, before the run has made any host call.
  if (method != FastMethod::kSpread && (p.vertical || p.horizontal)) {
    p.rowPrefix.reserve(BufferCount(static_cast<uint64_t>(p.h), static_cast<uint64_t>(p.w) + 1, sizeof(int32_t)));
    if (p.vertical) p.columnPrefix.reserve(BufferCount(static_cast<uint64_t>(p.h) + 1, static_cast<uint64_t>(p.w), sizeof(int32_t)));
  }
}

TwincleFastPasses::~TwincleFastPasses() = default;

void TwincleFastPasses::FirstPass(int32_t rowBegin, int32_t rowEnd) {
  Plan& p = *plan_;
  if (p.w <= 0) return;
  for (int32_t i = rowBegin; i < rowEnd; ++i) {
    const Pixel32* row = p.src + i * p.pitch;
    Pixel32* out = p.dst + i * p.pitch;
    for (int32_t j = 0; j < p.w; ++j) {
      const Pixel32 px = row[j];
      if (px.a == 255) {
        out[j] = px;
      } else if (px.a == 0) {
        out[j] = Pixel32{0, 0, 0, 0};
      } else {
        out[j] = Pixel32{static_cast<uint8_t>(px.b * px.a / 255), static_cast<uint8_t>(px.g * px.a / 255),
                         static_cast<uint8_t>(px.r * px.a / 255), px.a};
      }
    }
    if (p.range < 0) continue;
    int32_t* cols = p.columns.data() + static_cast<size_t>(i) * static_cast<size_t>(p.w);
    int32_t n = 0;
    for (int32_t j = 0; j < p.w; ++j)
      if (p.IsSource(row[j])) cols[n++] = j;
    p.rowCount[static_cast<size_t>(i)] = n;
  }
}

void TwincleFastPasses::BetweenPasses(WorkerTeam& team) {
  Plan& p = *plan_;
  if (p.w <= 0 || p.h <= 0 || p.range < 0) return;
  p.IndexRows();
  // The counts cost a few passes over the rectangle. They pay for themselves
  // with one source in 64 pixels or more, or when spreading the arms would
  // cost far more than those passes; otherwise sources are spread, or
  // gathered without the bound.
  const int64_t pixels = static_cast<int64_t>(p.w) * p.h;
  const int64_t sources = p.countPrefix.back();
  const int64_t spreadCost = sources * std::min<int64_t>(p.straightSteps, std::max(p.w, p.h)) * 2;
  if (p.rowPrefix.capacity() == 0 || (sources * 64 < pixels && spreadCost < 8 * pixels)) return;
  const size_t w = static_cast<size_t>(p.w), h = static_cast<size_t>(p.h);
  p.rowPrefix.resize(h * (w + 1));
  const auto rows = [&p, w](int32_t i) {
    int32_t* prefix = &p.rowPrefix[static_cast<size_t>(i) * (w + 1)];
    const int32_t* cols = p.columns.data() + static_cast<size_t>(i) * w;
    const int32_t n = p.rowCount[static_cast<size_t>(i)];
    int32_t seen = 0;
    for (size_t j = 0; j <= w; ++j) {
      prefix[j] = seen;
      if (seen < n && static_cast<size_t>(cols[seen]) == j) ++seen;
    }
  };
  team.Run(p.h, rows);
  if (p.columnPrefix.capacity() == 0) {
    if (!p.horizontal) p.rowPrefix.clear();  // only needed for the column counts
    return;
  }
  p.columnPrefix.resize((h + 1) * w);
  // Column counts, in stripes of 64 columns; a row's sources are the steps
  // of its row counts.
  const int32_t stripes = static_cast<int32_t>((w + 63) / 64);
  const auto stripe = [&p, w, h](int32_t n) {
    const size_t x0 = static_cast<size_t>(n) * 64, x1 = std::min(w, x0 + 64);
    for (size_t x = x0; x < x1; ++x) p.columnPrefix[x] = 0;
    for (size_t y = 0; y < h; ++y) {
      const int32_t* above = &p.columnPrefix[y * w];
      int32_t* below = &p.columnPrefix[(y + 1) * w];
      const int32_t* prefix = &p.rowPrefix[y * (w + 1)];
      for (size_t x = x0; x < x1; ++x) below[x] = above[x] + (prefix[x + 1] - prefix[x]);
    }
  };
  team.Run(stripes, stripe);
  if (!p.horizontal) {
    p.rowPrefix.clear();
    p.rowPrefix.shrink_to_fit();
  }
}

int64_t TwincleFastPasses::Plan::StraightVisits(int32_t y, int32_t x) const {
  const int64_t reach = straightSteps - 1;
  int64_t visits = 0;
  if (!columnPrefix.empty()) {
    const size_t wide = static_cast<size_t>(w);
    const auto count = [&](int64_t rowFirst, int64_t rowLast) {  // sources in column x, rows [first, last]
      return columnPrefix[static_cast<size_t>(rowLast + 1) * wide + static_cast<size_t>(x)] -
             columnPrefix[static_cast<size_t>(rowFirst) * wide + static_cast<size_t>(x)];
    };
    if (y < h - 1) visits += count(y - std::min<int64_t>(reach, y), y);        // down arms from above
    if (y > 0) visits += count(y, y + std::min<int64_t>(reach, h - 1 - y));    // up arms from below
  }
  if (!rowPrefix.empty()) {
    const int32_t* prefix = &rowPrefix[static_cast<size_t>(y) * (static_cast<size_t>(w) + 1)];
    if (x < w - 1) visits += prefix[x + 1] - prefix[x - std::min<int64_t>(reach, x)];          // right arms
    if (x > 0) visits += prefix[x + std::min<int64_t>(reach, w - 1 - x) + 1] - prefix[x];     // left arms
  }
  return visits;
}

// Adds the part of the arms of source (i, j) that falls into rows
// [rowBegin, rowEnd).
void TwincleFastPasses::Plan::Spread(int32_t i, int32_t j, int32_t rowBegin, int32_t rowEnd) const {
  const Pixel32 source = src[i * pitch + j];
  const auto add = [&](int64_t row, int64_t column, const uint8_t* table) {
    Pixel32& out = dst[row * pitch + column];
    out = AddLight(out, table[source.r], table[source.g], table[source.b]);
  };
  const int64_t lastStep = straightSteps - 1;
  const int64_t toTop = static_cast<int64_t>(i) - 1;         // steps an upward arm can take
  const int64_t toBottom = static_cast<int64_t>(h) - 2 - i;  // downward
  const int64_t toLeft = static_cast<int64_t>(j) - 1;
  const int64_t toRight = static_cast<int64_t>(w) - 2 - j;
  // Steps k whose row i - k (up) or i + k (down) lies in the band.
  const int64_t upFirst = std::max<int64_t>(0, static_cast<int64_t>(i) - rowEnd + 1);
  const int64_t upLast = std::min<int64_t>(lastStep, static_cast<int64_t>(i) - rowBegin);
  const int64_t downFirst = std::max<int64_t>(0, static_cast<int64_t>(rowBegin) - i);
  const int64_t downLast = std::min<int64_t>(lastStep, static_cast<int64_t>(rowEnd) - 1 - i);

  if (vertical) {
    for (int64_t k = upFirst, e = std::min(upLast, toTop); k <= e; ++k) add(i - k, j, Step(k));
    for (int64_t k = downFirst, e = std::min(downLast, toBottom); k <= e; ++k) add(i + k, j, Step(k));
  }
  if (horizontal && i >= rowBegin && i < rowEnd) {
    for (int64_t k = 0, e = std::min(lastStep, toLeft); k <= e; ++k) add(i, j - k, Step(k));
    for (int64_t k = 0, e = std::min(lastStep, toRight); k <= e; ++k) add(i, j + k, Step(k));
  }
  if (diagonal) {
    const int64_t below = std::min(lastStep, diagonalLimit - 1);
    for (int64_t k = upFirst, e = std::min({upLast, below, toTop, toLeft}); k <= e; ++k)
      add(i - k, j - k, Step(k));
    for (int64_t k = upFirst, e = std::min({upLast, below, toTop, toRight}); k <= e; ++k)
      add(i - k, j + k, Step(k));
    for (int64_t k = downFirst, e = std::min({downLast, below, toBottom, toLeft}); k <= e; ++k)
      add(i + k, j - k, Step(k));
    for (int64_t k = downFirst, e = std::min({downLast, below, toBottom, toRight}); k <= e; ++k)
      add(i + k, j + k, Step(k));
  }
  if (oblique) {
    const auto inBand = [&](int64_t row) { return row >= rowBegin && row < rowEnd; };
    for (int64_t s = 0; s < obliqueSteps; ++s) {
      const bool left = j - s > 0, right = j + s < w - 1;
      if (!left && !right) break;  // both stay false for every later step
      const int64_t r = obliqueRows[static_cast<size_t>(s)];
      if (i - r - 1 >= rowEnd || i + r + 1 < rowBegin) continue;
      if (i - r > rowEnd && i + r < rowBegin) continue;
      const uint8_t* far = &farShare[static_cast<size_t>(s * 256)];
      const uint8_t* near = &nearShare[static_cast<size_t>(s * 256)];
      const bool up = i - r > 0, down = i + r < h - 1;
      for (int side = 0; side < 2; ++side) {
        if (side == 0 ? !left : !right) continue;
        const int64_t column = side == 0 ? j - s : j + s;
        if (up) {
          if (inBand(i - r - 1)) add(i - r - 1, column, far);
          if (inBand(i - r)) add(i - r, column, near);
        }
        if (down) {
          if (inBand(i + r + 1)) add(i + r + 1, column, far);
          if (inBand(i + r)) add(i + r, column, near);
        }
      }
    }
  }
}

// The light that reaches pixel (y, x), looked up along the arms' lines,
// nearest step first, until every channel is at 255 and the pixel is known
// to be lit. Writes the result when asked; returns the number of looks, or
// stops once it is above lookLimit (when only the cost is wanted).
int64_t TwincleFastPasses::Plan::Gather(int32_t y, int32_t x, bool write, int64_t lookLimit) const {
  Pixel32* out = dst + y * pitch + x;
  const Pixel32 base = *out;
  const int32_t needR = 255 - base.r, needG = 255 - base.g, needB = 255 - base.b;
  int32_t sumR = 0, sumG = 0, sumB = 0;
  // The straight visits not yet looked at add at least 1 each.
  int64_t unseen = (columnPrefix.empty() && rowPrefix.empty()) ? 0 : StraightVisits(y, x);
  bool lit = unseen > 0;
  int64_t looks = 1;
  if (lit && unseen >= needR && unseen >= needG && unseen >= needB) {
    if (write) *out = Pixel32{255, 255, 255, 255};
    return looks;
  }
  // An arm writes a pixel of the first or last row only when it does not move
  // up or down, and likewise for columns.
  const bool canUp = y > 0, canDown = y < h - 1, canLeft = x > 0, canRight = x < w - 1;
  const auto take = [&](int64_t i, int64_t j, const uint8_t* table) {
    ++looks;
    if (i < 0 || i >= h || j < 0 || j >= w) return false;
    const Pixel32 s = src[i * pitch + j];
    if (!IsSource(s)) return false;
    lit = true;
    sumR += table[s.r];
    sumG += table[s.g];
    sumB += table[s.b];
    return true;
  };
  // Straight looks need no bounds test: each arm's last step inside the
  // rectangle is worked out once (-1 when the arm cannot reach the pixel).
  const Pixel32* at = src + y * pitch + x;
  const auto look = [&](const Pixel32* from, const uint8_t* table) {
    ++looks;
    const Pixel32 s = *from;
    if (!IsSource(s)) return false;
    lit = true;
    sumR += table[s.r];
    sumG += table[s.g];
    sumB += table[s.b];
    return true;
  };
  const int64_t reach = straightSteps - 1;
  const int64_t above = std::min<int64_t>(reach, y), below = std::min<int64_t>(reach, h - 1 - y);
  const int64_t left = std::min<int64_t>(reach, x), right = std::min<int64_t>(reach, w - 1 - x);
  const int64_t fromAbove = vertical && canDown ? above : -1;  // sources above, their down arms
  const int64_t fromBelow = vertical && canUp ? below : -1;
  const int64_t fromLeft = horizontal && canRight ? left : -1;
  const int64_t fromRight = horizontal && canLeft ? right : -1;
  const int64_t toDownRight = diagonal && canDown && canRight ? std::min(above, left) : -1;
  const int64_t toUpLeft = diagonal && canUp && canLeft ? std::min(below, right) : -1;
  const int64_t toUpRight = diagonal && canUp && canRight ? std::min(below, left) : -1;
  const int64_t toDownLeft = diagonal && canDown && canLeft ? std::min(above, right) : -1;
  // Straight visits counted in unseen are taken off it as they are looked at.
  const bool countedV = !columnPrefix.empty(), countedH = !rowPrefix.empty();
  // One step past the farthest step that any arm can reach the pixel from.
  const int64_t diagonalEnd = std::min(diagonalLimit, straightSteps);
  const int64_t steps = std::max({fromAbove + 1, fromBelow + 1, fromLeft + 1, fromRight + 1,
                                  std::min(toDownRight + 1, diagonalEnd), std::min(toUpLeft + 1, diagonalEnd),
                                  std::min(toUpRight + 1, diagonalEnd), std::min(toDownLeft + 1, diagonalEnd),
                                  obliqueSteps});
  for (int64_t n = 0; n < steps && looks <= lookLimit; ++n) {
    ++looks;
    if (n < straightSteps) {
      const uint8_t* table = Step(std::min(n, straightSteps - 1));
      const ptrdiff_t down = static_cast<ptrdiff_t>(n) * pitch;  // from the pixel to a source n rows further down
      if (n < diagonalLimit) {
        if (n <= toDownRight) look(at - down - n, table);  // the down-right arm of that source
        if (n <= toUpLeft) look(at + down + n, table);     // up-left
        if (n <= toUpRight) look(at + down - n, table);    // up-right
        if (n <= toDownLeft) look(at - down + n, table);   // down-left
      }
      if (n <= fromAbove) unseen -= look(at - down, table) && countedV;
      if (n <= fromBelow) unseen -= look(at + down, table) && countedV;
      if (n <= fromLeft) unseen -= look(at - n, table) && countedH;
      if (n <= fromRight) unseen -= look(at + n, table) && countedH;
    }
    if (n < obliqueSteps) {
      const int64_t r = obliqueRows[static_cast<size_t>(n)];
      const uint8_t* far = &farShare[static_cast<size_t>(n * 256)];
      const uint8_t* near = &nearShare[static_cast<size_t>(n * 256)];
      // The far pixel of an upper arm lies one row above its near pixel, of a
      // lower arm one row below; arms moving left come from the right.
      if (canLeft) {
        take(y + r + 1, x + n, far);
        take(y - r - 1, x + n, far);
        if (canUp) take(y + r, x + n, near);
        if (canDown) take(y - r, x + n, near);
      }
      if (canRight) {
        take(y + r + 1, x - n, far);
        take(y - r - 1, x - n, far);
        if (canUp) take(y + r, x - n, near);
        if (canDown) take(y - r, x - n, near);
      }
    }
    if (lit && sumR + unseen >= needR && sumG + unseen >= needG && sumB + unseen >= needB) {
      sumR += static_cast<int32_t>(unseen);  // enough to saturate where it is needed
      sumG += static_cast<int32_t>(unseen);
      sumB += static_cast<int32_t>(unseen);
      break;
    }
  }
  if (write && lit) *out = AddLight(base, static_cast<uint32_t>(sumR), static_cast<uint32_t>(sumG),
                                    static_cast<uint32_t>(sumB));
  return looks;
}

bool TwincleFastPasses::Plan::GatherIsCheaper(int32_t rowBegin, int32_t rowEnd) const {
  if (method == FastMethod::kSpread) return false;
  if (method == FastMethod::kGather) return true;
  const int64_t reach = std::max<int64_t>(straightSteps - 1, 0);
  const double crossing = (vertical ? 2.0 : 0.0) + (diagonal ? 4.0 : 0.0) + (oblique ? 4.0 : 0.0);
  const double along = horizontal ? 2.0 * static_cast<double>(std::min<int64_t>(straightSteps, w)) : 0.0;
  const int64_t iBegin = std::max<int64_t>(0, rowBegin - reach);
  const int64_t iEnd = std::min<int64_t>(h, static_cast<int64_t>(rowEnd) + reach);
  const double perSource = crossing * static_cast<double>(std::min<int64_t>(rowEnd - rowBegin, reach + 1)) + 4.0 +
                           (oblique ? static_cast<double>(obliqueSteps) * 0.5 : 0.0);
  const double spread = perSource * static_cast<double>(SourcesIn(iBegin, iEnd)) +
                        along * static_cast<double>(SourcesIn(rowBegin, rowEnd));
  const int32_t bandRows = rowEnd - rowBegin;
  const double pixels = static_cast<double>(bandRows) * w;
  constexpr int kSamples = 32;
  double looked = 0;
  uint32_t seed = static_cast<uint32_t>(rowBegin) * 2654435761u + 12345u;
  for (int n = 0; n < kSamples; ++n) {
    seed = seed * 1664525u + 1013904223u;
    const int32_t y = rowBegin + static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(bandRows));
    seed = seed * 1664525u + 1013904223u;
    const int32_t x = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(w));
    // A sample may use what is left of the budget within which gathering
    // could still win, and no more.
    const double budget = spread * kSamples / pixels - looked;
    looked += static_cast<double>(Gather(y, x, false, static_cast<int64_t>(std::min(budget, 9.0e18)) + 1));
    if (looked * pixels / kSamples > spread) return false;
  }
  return true;
}

void TwincleFastPasses::SecondPass(int32_t rowBegin, int32_t rowEnd) {
  const Plan& p = *plan_;
  if (p.w <= 0 || p.range < 0) return;
  if (p.GatherIsCheaper(rowBegin, rowEnd)) {
    for (int32_t y = rowBegin; y < rowEnd; ++y)
      for (int32_t x = 0; x < p.w; ++x) p.Gather(y, x, true, INT64_MAX);
    return;
  }
  const int64_t reach = p.straightSteps - 1;
  const int64_t iBegin = std::max<int64_t>(0, rowBegin - reach);
  const int64_t iEnd = std::min<int64_t>(p.h, static_cast<int64_t>(rowEnd) + reach);
  for (int64_t i = p.nextRow[static_cast<size_t>(iBegin)]; i < iEnd; i = p.nextRow[static_cast<size_t>(i) + 1]) {
    const int32_t* cols = p.columns.data() + i * p.w;
    const int32_t n = p.rowCount[static_cast<size_t>(i)];
    for (int32_t c = 0; c < n; ++c) p.Spread(static_cast<int32_t>(i), cols[c], rowBegin, rowEnd);
  }
}

}  // namespace velune
