#include "filters/twincle/twincle_fast.h"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <utility>
#include <vector>

#include "filters/twincle/twincle_reference.h"
#include "filters/twincle/twincle_sums.h"
#include "framework/fast_run.h"
#include "framework/gather_cost.h"
#include "framework/light.h"
#include "framework/zeroed_vector.h"

namespace velune {

namespace {

// Channel values 0 .. 255: the width of a row of amounts.
constexpr size_t kValues = 256;

// Any pattern value other than the four: vertical arms only.
constexpr int32_t kOtherPattern = -1;

// The oblique arms: one for each diagonal direction of kTwincleArms.
constexpr int kObliqueArms = 4;

// The line counts pay for themselves with one source in this many pixels or
// more, or when spreading the arms would cost more than this many looks per
// pixel (the counts take a few passes over the rectangle).
constexpr int64_t kPixelsPerDenseSource = 64;
constexpr int64_t kCountsCost = 8;
// The first pass counts the sources of every this-many-th row for that
// choice.
constexpr int32_t kSampledRowStep = 8;
// The straight arms along one axis.
constexpr int64_t kArmsPerAxis = 2;
// Column counts are built in stripes this wide: whole cache lines, and
// enough stripes to share among the threads.
constexpr size_t kStripeColumns = 64;

// A spread's set-up per source costs about this many looks ...
constexpr double kSpreadSourceCost = 4.0;
// ... and each oblique step it passes by, in or out of the band, about this.
constexpr double kObliqueStepCost = 0.5;

// Calls f(a) for every arm a of kTwincleArms, a as a compile-time constant,
// so that each arm's code is compiled with its own direction.
template <typename F, int... kArms>
inline void ForEachArmOf(F&& f, std::integer_sequence<int, kArms...>) {
  (f(std::integral_constant<int, kArms>{}), ...);
}
template <typename F>
inline void ForEachArm(F&& f) {
  ForEachArmOf(f, std::make_integer_sequence<int, kTwincleArmCount>{});
}

uint8_t Clamp255(int64_t amount) { return amount >= 255 ? uint8_t{255} : static_cast<uint8_t>(amount); }

// Bit j of a row of the source map (1 for a source), shifted within the
// word's 32-bit half: a 64-bit shift by a variable amount takes several
// instructions in 32-bit code.
inline uint32_t SourceBit(const uint64_t* bits, size_t j) {
  const uint64_t word = bits[j / 64];
  const uint32_t half = (j & 32) != 0 ? static_cast<uint32_t>(word >> 32) : static_cast<uint32_t>(word);
  return (half >> (j % 32)) & 1u;
}

}  // namespace

struct TwincleFastPlan : FastRun {
  using Plan = TwincleFastPlan;
  TwincleSettings settings{};

  // draws[a]: the pattern draws arm kTwincleArms[a]. vertical and horizontal:
  // it draws the arms of that kind.
  bool draws[kTwincleArmCount] = {};
  bool vertical = false, horizontal = false, oblique = false;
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
  // (every straight visit adds at least 1 to every channel), kept for the
  // window's rows and modulo 2^16: the difference of two is the count
  // modulo 2^16, never more than the count, so still a lower bound (and
  // exact up to 65535 sources on a line).
  // rowPrefix[Slot(i) * (w + 1) + j]: sources in row i before column j;
  // columnPrefix[TotalSlot(i) * w + j]: sources in column j above row i.
  // countsH, countsV: they are kept (from BetweenPasses on).
  ZeroedVector<uint16_t> rowPrefix;
  ZeroedVector<uint16_t> columnPrefix;
  bool countsH = false, countsV = false;
  // The sources of every kSampledRowStep-th row, counted by the first pass
  // when counts may be kept.
  std::atomic<int64_t> sampledSources{0};

  // The line counts a row's pixels read: the column totals that bound the
  // rows of the down arms from above ([downFirst, downEnd)) and of the up
  // arms from below, the same row twice when no such arm reaches the row;
  // and the row's own prefix; the steps an arm travels, cut at the
  // rectangle's sides (so that every row and column fits int32_t). Worked
  // out once per row.
  struct StraightLines {
    int32_t reach = 0;
    const uint16_t* downFirst = nullptr;
    const uint16_t* downEnd = nullptr;
    const uint16_t* upFirst = nullptr;
    const uint16_t* upEnd = nullptr;
    const uint16_t* rowPrefix = nullptr;
  };
  StraightLines LinesOf(int32_t y) const;
  // Visits of vertical and horizontal arms that reach (y, x) (lines:
  // LinesOf(y)): each adds at least 1 to every channel. Four counts of at
  // most 65535 each.
  int32_t StraightVisits(const StraightLines& lines, int32_t x) const;

  const uint8_t* Step(ptrdiff_t k) const { return straight.data() + k * static_cast<ptrdiff_t>(kValues); }
  // The last step of arm a that may write from (or, seen from the pixel, to)
  // the given position, cut at the straight steps and the diagonal limit.
  int64_t LastStep(int a, int64_t last) const {
    last = std::min(last, straightSteps - 1);
    if (kTwincleArms[a].kind == TwincleArmKind::kDiagonal) last = std::min(last, diagonalLimit - 1);
    return last;
  }
  RowSpan RowsReaching(int32_t rowBegin, int32_t rowEnd) const {
    const int64_t reach = std::max<int64_t>(straightSteps - 1, 0);
    return FastRun::RowsReaching(rowBegin, rowEnd, reach, reach);
  }

  // A gather, compiled for each pattern so that the arms it does not draw
  // cost nothing; gather points at the one of the run's pattern.
  template <int32_t kPattern>
  int64_t GatherAs(int32_t y, int32_t x, bool write, int64_t lookLimit, const StraightLines& lines) const;
  template <int32_t kPattern>
  int64_t GatherOneAs(int32_t y, int32_t x, bool write, int64_t lookLimit) const {
    return GatherAs<kPattern>(y, x, write, lookLimit, LinesOf(y));
  }
  // Gathers and writes every pixel of row y, its lines worked out once.
  template <int32_t kPattern>
  void GatherRowAs(int32_t y) const {
    const StraightLines lines = LinesOf(y);
    for (int32_t x = 0; x < w; ++x) GatherAs<kPattern>(y, x, true, INT64_MAX, lines);
  }
  // Points gather and gatherRow at the pattern's.
  template <int32_t... kPatterns>
  void Choose(int32_t hoko) {
    gather = &Plan::GatherOneAs<kOtherPattern>;
    gatherRow = &Plan::GatherRowAs<kOtherPattern>;
    ((hoko == kPatterns ? (gather = &Plan::GatherOneAs<kPatterns>, gatherRow = &Plan::GatherRowAs<kPatterns>, 0) : 0),
     ...);
  }
  int64_t (Plan::*gather)(int32_t, int32_t, bool, int64_t) const = nullptr;
  void (Plan::*gatherRow)(int32_t) const = nullptr;
  int64_t Gather(int32_t y, int32_t x, bool write, int64_t lookLimit) const { return (this->*gather)(y, x, write, lookLimit); }
  void Spread(int32_t i, int32_t j, int32_t rowBegin, int32_t rowEnd) const;

  // The straight arms by sums, where they can serve the run.
  TwincleSums sums;
  bool sumsServe = false;

  // How a band is worked: the cheapest of the three by the estimates, or the
  // one the options force.
  enum class Way { kSpread, kGather, kSums };
  Way Choose(int32_t rowBegin, int32_t rowEnd) const;
};

void StartPlan(TwincleFastPlan& p, const RenderTarget& target, const TwincleSettings& record, const DrawColor& color,
               const RenderOptions& options) {
  p.settings = record;
  if (!p.Start(target, color, options, record.Replace, record.Range)) return;
  if (p.range < 0) return;  // no arms at all

  for (int a = 0; a < kTwincleArmCount; ++a) p.draws[a] = TwincleDraws(record.Hoko, kTwincleArms[a].kind);
  p.vertical = TwincleDraws(record.Hoko, TwincleArmKind::kVertical);
  p.horizontal = TwincleDraws(record.Hoko, TwincleArmKind::kHorizontal);
  p.oblique = record.Hoko == kSnowCross;
  p.Choose<kCross, kSunnyCross, kSnowCross, kDiagonalCross>(record.Hoko);

  const int64_t R = p.range;
  const int64_t decrement = TwincleDecrement(record.Range);
  p.diagonalLimit = TwincleDiagonalLimit(record.Range);
  // A straight arm never writes beyond the rectangle's larger side.
  p.straightSteps = std::min<int64_t>(R, std::max(p.w, p.h)) + 1;
  p.straight.resize(BufferCount(static_cast<uint64_t>(p.straightSteps), kValues, 1));
  int64_t start[kValues];
  for (size_t v = 0; v < kValues; ++v) start[v] = TwincleStartAmount(static_cast<uint8_t>(v), record.Value);
  for (int64_t k = 0; k < p.straightSteps; ++k)
    for (size_t v = 0; v < kValues; ++v)
      p.straight[static_cast<size_t>(k) * kValues + v] = Clamp255(TwincleStepAmount(start[v], decrement, k));

  if (p.oblique) {
    // An oblique step s writes only while s < w - 1.
    p.obliqueSteps = std::min<int64_t>(TwincleObliqueSteps(record.Range), std::max<int64_t>(0, p.w - 1));
    p.obliqueRows.resize(static_cast<size_t>(p.obliqueSteps));
    p.farShare.resize(BufferCount(static_cast<uint64_t>(p.obliqueSteps), kValues, 1));
    p.nearShare.resize(BufferCount(static_cast<uint64_t>(p.obliqueSteps), kValues, 1));
    // The amount the straight arms leave behind: that of step Range.
    double amount[kValues];
    for (size_t v = 0; v < kValues; ++v) amount[v] = static_cast<double>(TwincleStepAmount(start[v], decrement, R));
    for (int64_t s = 0; s < p.obliqueSteps; ++s) {
      const TwincleObliqueStep step = TwincleObliqueStepAt(s);
      p.obliqueRows[static_cast<size_t>(s)] = step.rows;
      for (size_t v = 0; v < kValues; ++v) {
        const size_t at = static_cast<size_t>(s) * kValues + v;
        p.farShare[at] = Clamp255(TwincleObliqueShare(step.fraction, amount[v]));
        p.nearShare[at] = Clamp255(TwincleObliqueShare(1.0 - step.fraction, amount[v]));
      }
    }
  }
  int64_t lastStep[kTwincleArmCount];
  for (int a = 0; a < kTwincleArmCount; ++a) lastStep[a] = p.draws[a] ? p.LastStep(a, INT64_MAX) : -1;
  p.sumsServe = options.method != FastMethod::kSpread && options.method != FastMethod::kGather &&
                p.sums.Start(p, record, lastStep);
  // The line counts are built only for dense sources (BetweenPasses), and
  // not where the sums serve (dense sources cost them no more than the
  // passes that build the counts), but
  // their memory is taken now, before the run has made any host call, when
  // the window with them fits the budget.
  const int64_t reach = p.straightSteps - 1;  // the rows an arm travels
  const size_t countBytes = sizeof(uint16_t) * (static_cast<size_t>(p.horizontal ? p.w + 1 : 0) +
                                                static_cast<size_t>(p.vertical ? p.w : 0));
  const bool countsPossible = options.method != FastMethod::kSpread && !p.sumsServe && (p.vertical || p.horizontal);
  int64_t rows = p.WindowRowsFor(reach, p.WindowRowBytes() + countBytes, options.windowRows);
  const bool countsFit = countsPossible &&
                         static_cast<uint64_t>(std::min<int64_t>(p.h, 2 * std::min<int64_t>(reach, p.h - 1) + 1)) *
                                 (p.WindowRowBytes() + countBytes) <= kWindowBudget;
  if (!countsFit) rows = p.WindowRowsFor(reach, p.WindowRowBytes(), options.windowRows);
  p.TakeWindow(reach, rows);
  if (countsFit) {
    if (p.horizontal)
      AssignZeroed(p.rowPrefix, BufferCount(static_cast<uint64_t>(p.windowRows), static_cast<uint64_t>(p.w) + 1, sizeof(uint16_t)));
    if (p.vertical)
      AssignZeroed(p.columnPrefix, BufferCount(static_cast<uint64_t>(p.windowRows) + 1, static_cast<uint64_t>(p.w), sizeof(uint16_t)));
  }
}

void PlanFirstPass(TwincleFastPlan& p, int32_t rowBegin, int32_t rowEnd) {
  if (p.w <= 0) return;
  p.FirstPassRows(rowBegin, rowEnd, [](Pixel32 px) { return TwincleFirstPassPixel(px); },
                  [](int64_t) { return FastRun::NothingFound{}; });
  if (p.rowPrefix.empty() && p.columnPrefix.empty()) return;
  int64_t n = 0;
  for (int32_t i = (rowBegin + kSampledRowStep - 1) / kSampledRowStep * kSampledRowStep; i < rowEnd; i += kSampledRowStep) {
    const Pixel32* row = p.src + i * p.pitch;
    for (int32_t j = 0; j < p.w; ++j) n += p.IsSource(row[j]) ? 1 : 0;
  }
  p.sampledSources += n;
}

void PlanBetweenPasses(TwincleFastPlan& p, WorkerTeam& team) {
  if (p.w <= 0 || p.h <= 0 || p.range < 0) return;
  // The counts cost a few passes over the rectangle. They pay for themselves
  // with one source in 64 pixels or more, or when spreading the arms would
  // cost far more than those passes; otherwise sources are spread, or
  // gathered without the bound.
  const int64_t pixels = static_cast<int64_t>(p.w) * p.h;
  const int64_t sampledRows = (static_cast<int64_t>(p.h) + kSampledRowStep - 1) / kSampledRowStep;
  const int64_t sources = p.sampledSources * p.h / sampledRows;  // an estimate: the choice is one of speed
  const int64_t spreadCost = sources * std::min<int64_t>(p.straightSteps, std::max(p.w, p.h)) * kArmsPerAxis;
  if (sources * kPixelsPerDenseSource < pixels && spreadCost < kCountsCost * pixels) {
    // Without the counts their room goes to a window of more rows, when it
    // can be had.
    if (p.rowPrefix.empty() && p.columnPrefix.empty()) return;
    ZeroedVector<uint16_t>().swap(p.rowPrefix);
    ZeroedVector<uint16_t>().swap(p.columnPrefix);
    p.GrowWindow(p.WindowRowsFor(p.windowReach, p.WindowRowBytes(), p.requestedWindowRows));
    return;
  }
  p.countsH = !p.rowPrefix.empty();
  p.countsV = !p.columnPrefix.empty();
  TouchPages(p.columnPrefix, team);  // its stripes run down every row
}

void PlanPrepareChunk(TwincleFastPlan& p, int32_t, int32_t rowEnd, WorkerTeam& team) {
  if (p.w <= 0 || p.range < 0) return;
  const FastRun::RowSpan span = p.RowsToIndex(rowEnd);
  p.IndexRows(span, team, [](int64_t) { return FastRun::NothingFound{}; });
  const size_t width = static_cast<size_t>(p.w);
  if (p.countsH) {
    // Row counts from the source map, row by row.
    team.Run(static_cast<int32_t>(span.end - span.first), [&p, &span, width](int32_t n) {
      const int64_t i = span.first + n;
      uint16_t* prefix = &p.rowPrefix[p.Slot(i) * (width + 1)];
      const uint64_t* rowBits = p.RowBits(i);
      uint16_t seen = 0;
      for (size_t j = 0; j < width; ++j) {
        prefix[j] = seen;
        seen = static_cast<uint16_t>(seen + SourceBit(rowBits, j));
      }
      prefix[width] = seen;
    });
  }
  if (p.countsV) {
    // Column counts, in stripes of columns, each stripe row by row down the
    // new rows.
    const int32_t stripes = static_cast<int32_t>((width + kStripeColumns - 1) / kStripeColumns);
    team.Run(stripes, [&p, &span, width](int32_t n) {
      const size_t x0 = static_cast<size_t>(n) * kStripeColumns, x1 = std::min(width, x0 + kStripeColumns);
      for (int64_t y = span.first; y < span.end; ++y) {
        const uint16_t* above = &p.columnPrefix[p.TotalSlot(y) * width];
        uint16_t* below = &p.columnPrefix[p.TotalSlot(y + 1) * width];
        const uint64_t* rowBits = p.RowBits(y);
        for (size_t x = x0; x < x1; ++x) below[x] = static_cast<uint16_t>(above[x] + SourceBit(rowBits, x));
      }
    });
  }
}

TwincleFastPlan::StraightLines TwincleFastPlan::LinesOf(int32_t y) const {
  StraightLines lines;
  lines.reach = static_cast<int32_t>(std::min<int64_t>(straightSteps - 1, std::max(w, h)));
  const int32_t reachSteps = lines.reach;
  if (countsV) {
    const size_t wide = static_cast<size_t>(w);
    const auto totals = [&](int32_t row) { return &columnPrefix[TotalSlot(row) * wide]; };  // sources above row
    // Down arms from rows [y - reach, y], up arms from rows [y, y + reach].
    lines.downFirst = totals(y - std::min(reachSteps, y));
    lines.downEnd = y < h - 1 ? totals(y + 1) : lines.downFirst;
    lines.upFirst = totals(y);
    lines.upEnd = y > 0 ? totals(y + std::min(reachSteps, h - 1 - y) + 1) : lines.upFirst;
  }
  if (countsH) lines.rowPrefix = &rowPrefix[Slot(y) * (static_cast<size_t>(w) + 1)];
  return lines;
}

int32_t TwincleFastPlan::StraightVisits(const StraightLines& lines, int32_t x) const {
  const int32_t reachSteps = lines.reach;
  const size_t at = static_cast<size_t>(x);
  int32_t visits = 0;
  if (countsV) {
    visits += static_cast<uint16_t>(lines.downEnd[at] - lines.downFirst[at]);  // down arms from above
    visits += static_cast<uint16_t>(lines.upEnd[at] - lines.upFirst[at]);      // up arms from below
  }
  if (countsH) {
    const uint16_t* prefix = lines.rowPrefix;
    const auto count = [prefix](size_t first, size_t end) {  // sources in columns [first, end)
      return static_cast<uint16_t>(prefix[end] - prefix[first]);
    };
    if (x < w - 1) visits += count(static_cast<size_t>(x - std::min(reachSteps, x)), at + 1);  // right arms
    if (x > 0) visits += count(at, static_cast<size_t>(x + std::min(reachSteps, w - 1 - x)) + 1);  // left arms
  }
  return visits;
}

// Adds the part of the arms of source (i, j) that falls into rows
// [rowBegin, rowEnd).
void TwincleFastPlan::Spread(int32_t i, int32_t j, int32_t rowBegin, int32_t rowEnd) const {
  const Pixel32 source = src[i * pitch + j];
  const auto add = [&](Pixel32* out, const uint8_t* table) {
    *out = AddLight(*out, table[source.r], table[source.g], table[source.b]);
  };
  for (int a = 0; a < kTwincleArmCount; ++a) {
    if (!draws[a]) continue;
    const TwincleArm& arm = kTwincleArms[a];
    int64_t first = 0;
    int64_t last = LastStep(a, std::min(TwincleStepsFree(arm.dy, i, h), TwincleStepsFree(arm.dx, j, w)));
    // The steps whose row i + dy × k lies in the band.
    if (arm.dy < 0) {
      first = std::max<int64_t>(0, static_cast<int64_t>(i) - rowEnd + 1);
      last = std::min<int64_t>(last, static_cast<int64_t>(i) - rowBegin);
    } else if (arm.dy > 0) {
      first = std::max<int64_t>(0, static_cast<int64_t>(rowBegin) - i);
      last = std::min<int64_t>(last, static_cast<int64_t>(rowEnd) - 1 - i);
    } else if (i < rowBegin || i >= rowEnd) {
      continue;
    }
    // The steps are cut at the rectangle: ptrdiff_t holds them.
    const ptrdiff_t stride = arm.dy * pitch + arm.dx, end = static_cast<ptrdiff_t>(last) + 1;
    Pixel32* out = dst + i * pitch + j + first * stride;
    for (ptrdiff_t k = static_cast<ptrdiff_t>(first); k < end; ++k, out += stride) add(out, Step(k));
  }
  if (oblique) {
    // The oblique arms move as the diagonal ones, rows by the step's rows.
    const int64_t leftFree = TwincleStepsFree(-1, j, w), rightFree = TwincleStepsFree(1, j, w);
    const int64_t upFree = TwincleStepsFree(-1, i, h), downFree = TwincleStepsFree(1, i, h);
    const int64_t steps = std::min(obliqueSteps, std::max(leftFree, rightFree) + 1);
    for (int64_t s = 0; s < steps; ++s) {
      const int64_t r = obliqueRows[static_cast<size_t>(s)];
      if (i - r - 1 >= rowEnd || i + r + 1 < rowBegin) continue;
      if (i - r > rowEnd && i + r < rowBegin) continue;
      const uint8_t* far = &farShare[static_cast<size_t>(s) * kValues];
      const uint8_t* near = &nearShare[static_cast<size_t>(s) * kValues];
#pragma GCC unroll 8
      for (const TwincleArm& arm : kTwincleArms) {
        if (arm.kind != TwincleArmKind::kDiagonal) continue;
        if (s > (arm.dx < 0 ? leftFree : rightFree) || r > (arm.dy < 0 ? upFree : downFree)) continue;
        const int64_t column = j + arm.dx * s;
        const int64_t farRow = i + arm.dy * (r + 1), nearRow = i + arm.dy * r;
        if (farRow >= rowBegin && farRow < rowEnd) add(dst + farRow * pitch + column, far);
        if (nearRow >= rowBegin && nearRow < rowEnd) add(dst + nearRow * pitch + column, near);
      }
    }
  }
}

// The light that reaches pixel (y, x), looked up along the arms' lines,
// nearest step first, until every channel is at 255 and the pixel is known
// to be lit. Writes the result when asked; returns the number of looks, or
// stops once it is above lookLimit (when only the cost is wanted).
template <int32_t kPattern>
int64_t TwincleFastPlan::GatherAs(int32_t y, int32_t x, bool write, int64_t lookLimit,
                                          const StraightLines& lines) const {
  constexpr bool kOblique = kPattern == kSnowCross;
  Pixel32* out = dst + y * pitch + x;
  const Pixel32 base = *out;
  const int32_t needR = 255 - base.r, needG = 255 - base.g, needB = 255 - base.b;
  int32_t sumR = 0, sumG = 0, sumB = 0;
  // The straight visits not yet looked at add at least 1 each.
  int32_t unseen = (countsV || countsH) ? StraightVisits(lines, x) : 0;
  bool lit = unseen > 0;
  int64_t looks = 1;
  if (lit && unseen >= needR && unseen >= needG && unseen >= needB) {
    if (write) *out = Pixel32{255, 255, 255, 255};
    return looks;
  }
  const auto add = [&](Pixel32 s, const uint8_t* table) {
    lit = true;
    sumR += table[s.r];
    sumG += table[s.g];
    sumB += table[s.b];
  };
  // Oblique looks test the rectangle's bounds.
  const auto take = [&](ptrdiff_t i, ptrdiff_t j, const uint8_t* table) {
    ++looks;
    if (i < 0 || i >= h || j < 0 || j >= w) return;
    const Pixel32 s = src[i * pitch + j];
    if (IsSource(s)) add(s, table);
  };
  // Straight looks need none: each arm's last step from a source inside the
  // rectangle is worked out once (-1 when the arm cannot reach the pixel). An
  // arm writes the pixel only when the pixel passes the arm's edge tests; its
  // sources lie back along it.
  ptrdiff_t last[kTwincleArmCount];
  ptrdiff_t steps = static_cast<ptrdiff_t>(obliqueSteps);
  ForEachArm([&](auto a) {
    constexpr TwincleArm kArm = kTwincleArms[decltype(a)::value];
    last[a] = -1;
    if constexpr (TwincleDraws(kPattern, kArm.kind)) {
      if (TwincleStepsFree(kArm.dy, y, h) < 0 || TwincleStepsFree(kArm.dx, x, w) < 0) return;
      // At most straightSteps - 1, which is cut at the rectangle's sides.
      last[a] = static_cast<ptrdiff_t>(
          LastStep(a, std::min(TwincleStepsFree(-kArm.dy, y, h), TwincleStepsFree(-kArm.dx, x, w)) + 1));
      steps = std::max(steps, last[a] + 1);
    }
  });
  // Straight visits counted in unseen are taken off it as they are looked at.
  // Steps index the pixels of a row or column of the rectangle: ptrdiff_t
  // holds them (32 bits in the DLL, where 64-bit arithmetic costs more).
  const bool countedV = countsV, countedH = countsH;
  const bool leftFree = TwincleStepsFree(-1, x, w) >= 0, rightFree = TwincleStepsFree(1, x, w) >= 0;
  const bool upFree = TwincleStepsFree(-1, y, h) >= 0, downFree = TwincleStepsFree(1, y, h) >= 0;
  const Pixel32* at = src + y * pitch + x;
  const ptrdiff_t straightEnd = static_cast<ptrdiff_t>(std::min<int64_t>(straightSteps, steps));
  for (ptrdiff_t n = 0; n < steps && looks <= lookLimit; ++n) {
    ++looks;
    if (n < straightEnd) {
      const uint8_t* table = Step(n);
      const ptrdiff_t down = n * pitch;  // from the pixel to a source n rows further down
      ForEachArm([&](auto a) {
        constexpr TwincleArm kArm = kTwincleArms[decltype(a)::value];
        if constexpr (TwincleDraws(kPattern, kArm.kind)) {
          if (n > last[a]) return;
          ++looks;
          const Pixel32 s = at[-kArm.dy * down - kArm.dx * n];
          if (!IsSource(s)) return;
          add(s, table);
          if (kArm.kind == TwincleArmKind::kVertical ? countedV : kArm.kind == TwincleArmKind::kHorizontal && countedH)
            --unseen;
        }
      });
    }
    if (kOblique && n < static_cast<ptrdiff_t>(obliqueSteps)) {
      const ptrdiff_t r = static_cast<ptrdiff_t>(obliqueRows[static_cast<size_t>(n)]);
      const uint8_t* far = &farShare[static_cast<size_t>(n) * kValues];
      const uint8_t* near = &nearShare[static_cast<size_t>(n) * kValues];
      // The source of an oblique arm lies back along it: rows by the step's
      // rows (one more for the far pixel), columns by the step.
      ForEachArm([&](auto a) {
        constexpr TwincleArm kArm = kTwincleArms[decltype(a)::value];
        if constexpr (kArm.kind == TwincleArmKind::kDiagonal) {
          if (!(kArm.dx < 0 ? leftFree : rightFree)) return;
          take(y - kArm.dy * (r + 1), x - kArm.dx * n, far);
          if (kArm.dy < 0 ? upFree : downFree) take(y - kArm.dy * r, x - kArm.dx * n, near);
        }
      });
    }
    if (lit && sumR + unseen >= needR && sumG + unseen >= needG && sumB + unseen >= needB) {
      sumR += unseen;  // enough to saturate where it is needed
      sumG += unseen;
      sumB += unseen;
      break;
    }
  }
  if (write && lit) *out = AddLight(base, static_cast<uint32_t>(sumR), static_cast<uint32_t>(sumG),
                                    static_cast<uint32_t>(sumB));
  return looks;
}

TwincleFastPlan::Way TwincleFastPlan::Choose(int32_t rowBegin, int32_t rowEnd) const {
  if (method == FastMethod::kSpread) return Way::kSpread;
  if (method == FastMethod::kGather) return Way::kGather;
  if (method == FastMethod::kSums && sumsServe) return Way::kSums;
  const int64_t reach = std::max<int64_t>(straightSteps - 1, 0);
  // Arms that cross the band take at most a step per band row; arms along a
  // row take all their steps in the band of the source's row.
  double crossing = oblique ? kObliqueArms : 0.0, along = 0.0;
  for (int a = 0; a < kTwincleArmCount; ++a)
    if (draws[a]) (kTwincleArms[a].dy != 0 ? crossing : along) += 1.0;
  along *= static_cast<double>(std::min<int64_t>(straightSteps, w));
  const double perSource = crossing * static_cast<double>(std::min<int64_t>(rowEnd - rowBegin, reach + 1)) +
                           kSpreadSourceCost + (oblique ? static_cast<double>(obliqueSteps) * kObliqueStepCost : 0.0);
  const RowSpan reaching = RowsReaching(rowBegin, rowEnd);
  const double spread = perSource * static_cast<double>(SourcesIn(reaching.first, reaching.end)) +
                        along * static_cast<double>(SourcesIn(rowBegin, rowEnd));
  const double summed = sumsServe ? sums.CostPerPixel() * static_cast<double>(rowEnd - rowBegin) * w : spread + 1;
  if (EstimateGather(rowBegin, rowEnd, w, std::min(spread, summed),
                     [this](int32_t y, int32_t x, int64_t budget) { return Gather(y, x, false, budget); })
          .cheaper)
    return Way::kGather;
  return summed < spread ? Way::kSums : Way::kSpread;
}

void PlanSecondPass(const TwincleFastPlan& p, int32_t rowBegin, int32_t rowEnd) {
  if (p.w <= 0 || p.range < 0) return;
  const TwincleFastPlan::Way way = p.Choose(rowBegin, rowEnd);
  if (way == TwincleFastPlan::Way::kGather) {
    for (int32_t y = rowBegin; y < rowEnd; ++y) (p.*p.gatherRow)(y);
    return;
  }
  if (way == TwincleFastPlan::Way::kSums) {
    p.sums.Band(rowBegin, rowEnd);
    return;
  }
  p.ForEachSource(p.RowsReaching(rowBegin, rowEnd), [&p, rowBegin, rowEnd](int32_t i, int32_t j) {
    p.Spread(i, j, rowBegin, rowEnd);
  });
}

template class FastPasses<TwincleFastPlan, TwincleSettings>;

}  // namespace velune
