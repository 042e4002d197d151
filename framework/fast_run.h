// What both fast renderers keep of a run, and the machinery they share: the
// rectangle and its buffers, the source test, the first pass over rows, the
// window of indexed source rows with its counts, and the loop that visits the
// sources whose light can reach a band of rows.
//
// Memory: the window holds the source rows that the bands of one chunk of the
// second pass can reach (the chunk and reach rows above and below it), as a
// ring of rows: one bit per pixel for the source map, a count, a running total
// and a list entry per row, and what each renderer keeps per row besides. Its
// rows are chosen so that it takes at most kWindowBudget bytes, or, when the
// picture's rows fit, all of them; the reach is clamped to the picture. Only
// when 2 × reach + 1 rows alone exceed the budget does it take more, those
// rows and no more: with 20 bytes and one bit per pixel of a row, a reach of
// more than about 10 000 rows on a picture 16 000 pixels wide and taller than
// 20 000 rows. Every row is indexed once, in order, as the chunks advance.
// The rest of kFastMemoryCap is for each renderer's tables (bounded by Range
// clamped to the picture) and the scratch of its bands.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/buffer_checks.h"
#include "framework/host_types.h"
#include "framework/light.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"
#include "framework/worker_team.h"
#include "framework/zeroed_vector.h"

namespace velune {

// The extra memory of a fast run, at most: the window's share and the rest
// (each renderer's tables and the scratch of its bands).
constexpr size_t kFastMemoryCap = size_t{64} << 20;
constexpr size_t kWindowBudget = size_t{40} << 20;

struct FastRun {
  RenderTarget t{};
  DrawColor drawColor{};
  int32_t replace = 1;
  int32_t sourceAbove = -1;  // RenderOptions::sourceAbove
  FastMethod method = FastMethod::kAuto;
  int32_t requestedBandRows = 0;    // RenderOptions::bandRows
  int32_t requestedWindowRows = 0;  // RenderOptions::windowRows
  int64_t range = 0;
  int32_t w = 0;
  int32_t h = 0;
  const Pixel32* src = nullptr;  // the rectangle's first pixel in the source buffer
  const Pixel32* copied = nullptr;  // and in the picture the first pass copies
  Pixel32* dst = nullptr;        // and in the destination buffer
  ptrdiff_t pitch = 0;

  // The window: rows [indexedEnd - windowRows, indexedEnd) indexed, row i at
  // slot i % windowRows (running totals at i % (windowRows + 1)). chunkRows:
  // the most rows of a chunk whose reach fits the window.
  int64_t windowReach = 0;  // the rows a source's light travels up or down, at most
  int64_t windowRows = 0;
  int64_t chunkRows = 0;
  int64_t indexedEnd = 0;
  bool indexInFirstPass = false;  // the first pass indexes the rows (the window holds them all)
  size_t wordsPerRow = 0;
  ZeroedVector<uint64_t> bits;      // the source map: bit j % 64 of word j / 64 of a row's words
  ZeroedVector<int32_t> rowCount;   // the sources of a row
  ZeroedVector<int64_t> rowsBefore;  // the sources in all rows above a row
  // The window's rows that hold a source, ascending: a ring of windowRows
  // entries, sourceRowCount of them from sourceRowHead on.
  ZeroedVector<int64_t> sourceRows;
  size_t sourceRowHead = 0, sourceRowCount = 0;

  // Takes the run's rectangle and settings; false when the rectangle has no
  // pixels, and then nothing more is set up.
  bool Start(const RenderTarget& target, const DrawColor& color, const RenderOptions& options,
             int32_t replaceSetting, int64_t rangeSetting) {
    t = target;
    drawColor = color;
    replace = replaceSetting;
    sourceAbove = options.sourceAbove;
    method = options.method;
    requestedBandRows = options.bandRows;
    requestedWindowRows = options.windowRows;
    range = rangeSetting;
    w = target.width;
    h = target.height;
    if (w <= 0 || h <= 0) return false;
    src = target.source + target.Index(0, 0);
    copied = target.Base() + target.Index(0, 0);
    dst = target.destination + target.Index(0, 0);
    pitch = target.pitch;
    return true;
  }

  // The bytes of one window row beside the renderer's own.
  size_t WindowRowBytes() const {
    // The source map's words, the count, the running total and the entry
    // in the list of source rows.
    return (static_cast<size_t>(w) + 63) / 64 * sizeof(uint64_t) + sizeof(int32_t) + 2 * sizeof(int64_t);
  }

  // The rows of a window whose rows each take rowBytes (the renderer's own
  // included), for sources whose light travels at most sourceReach rows up
  // or down; requested > 0 asks for that many (raised to what one chunk row
  // needs).
  int64_t WindowRowsFor(int64_t sourceReach, size_t rowBytes, int32_t requested) const {
    const int64_t need = std::min<int64_t>(h, 2 * std::min<int64_t>(sourceReach, h - 1) + 1);
    const int64_t fits = static_cast<int64_t>(kWindowBudget / std::max<size_t>(rowBytes, 1));
    return std::clamp<int64_t>(requested > 0 ? requested : fits, need, h);
  }

  // Takes the window: windowRows rows for sources whose light travels at most
  // sourceReach rows; throws std::bad_alloc when memory is short.
  void TakeWindow(int64_t sourceReach, int64_t rows) {
    windowReach = std::min<int64_t>(sourceReach, h - 1);
    windowRows = rows;
    chunkRows = windowRows >= h ? h : windowRows - 2 * windowReach;
    indexInFirstPass = windowRows >= h;
    wordsPerRow = (static_cast<size_t>(w) + 63) / 64;
    // Zeroed without a write: each row's pages are first touched where the
    // row is indexed, on the thread that indexes it.
    AssignZeroed(bits, BufferCount(static_cast<uint64_t>(windowRows), wordsPerRow, sizeof(uint64_t)));
    AssignZeroed(rowCount, static_cast<size_t>(windowRows));
    AssignZeroed(rowsBefore, static_cast<size_t>(windowRows) + 1);
    AssignZeroed(sourceRows, static_cast<size_t>(windowRows));
  }

  // A window of more rows in place of this one, before any row is indexed,
  // when memory allows; false (and this window kept) when it does not.
  bool GrowWindow(int64_t rows) {
    if (rows <= windowRows || indexedEnd != 0) return false;
    FastRun larger;
    larger.h = h;
    larger.w = w;
    try {
      larger.TakeWindow(windowReach, rows);
    } catch (const std::exception&) {
      return false;
    }
    windowRows = larger.windowRows;
    chunkRows = larger.chunkRows;  // the first pass has run: IndexRows indexes the rows
    bits.swap(larger.bits);
    rowCount.swap(larger.rowCount);
    rowsBefore.swap(larger.rowsBefore);
    sourceRows.swap(larger.sourceRows);
    return true;
  }

  // Rows 0 .. h and windowRows + 1 (at most h + 1 <= 2^31) fit 32 bits unsigned: the remainder is taken there, a
  // single instruction where a 64-bit one would be a library call in 32-bit code.
  size_t Slot(int64_t i) const { return static_cast<uint32_t>(i) % static_cast<uint32_t>(windowRows); }
  size_t TotalSlot(int64_t i) const { return static_cast<uint32_t>(i) % static_cast<uint32_t>(windowRows + 1); }
  const uint64_t* RowBits(int64_t i) const { return bits.data() + Slot(i) * wordsPerRow; }
  int32_t RowCount(int64_t i) const { return rowCount[Slot(i)]; }

  // The first pass over rows [rowBegin, rowEnd): every pixel through
  // firstPass(pixel) into the destination. When the window holds every row
  // (indexInFirstPass), each row is indexed too, while it is at hand, as
  // IndexRows would (rowFound as there); IndexRows then only adds them up.
  template <typename FirstPass, typename RowFound>
  void FirstPassRows(int32_t rowBegin, int32_t rowEnd, FirstPass&& firstPass, RowFound&& rowFound) {
    for (int32_t i = rowBegin; i < rowEnd; ++i) {
      const Pixel32* row = copied + i * pitch;
      Pixel32* out = dst + i * pitch;
      for (int32_t j = 0; j < w; ++j) out[j] = firstPass(row[j]);
      if (indexInFirstPass) IndexRow(i, rowFound(i));
    }
  }

  // The rows the chunk [rowBegin, rowEnd) needs indexed that are not yet:
  // [first, end).
  struct RowSpan {
    int64_t first;
    int64_t end;
  };
  RowSpan RowsToIndex(int32_t rowEnd) const { return RowSpan{indexedEnd, std::min<int64_t>(h, rowEnd + windowReach)}; }

  // Indexes rows [span.first, span.end) on the team: each row's source map
  // and count, found(pixel) called for each source of row i in column order
  // and found.End() after them, found being what rowFound(i) returns; then
  // each row's running total. Rows are indexed in order, each once, into
  // slots that the chunk no longer reads.
  template <typename RowFound>
  void IndexRows(RowSpan span, WorkerTeam& team, RowFound&& rowFound) {
    constexpr int64_t kRowsPerTask = 8;  // enough rows per task to share the work
    const int64_t tasks = indexInFirstPass ? 0 : (span.end - span.first + kRowsPerTask - 1) / kRowsPerTask;
    team.Run(static_cast<int32_t>(tasks), [&](int32_t n) {
      const int64_t first = span.first + n * kRowsPerTask;
      for (int64_t i = first; i < std::min(span.end, first + kRowsPerTask); ++i) IndexRow(i, rowFound(i));
    });
    for (int64_t i = span.first; i < span.end; ++i) rowsBefore[TotalSlot(i + 1)] = rowsBefore[TotalSlot(i)] + RowCount(i);
    indexedEnd = span.end;
    // The source rows: those that left the window out, the new ones in.
    while (sourceRowCount > 0 && SourceRow(0) < indexedEnd - windowRows) {
      sourceRowHead = (sourceRowHead + 1) % sourceRows.size();
      --sourceRowCount;
    }
    for (int64_t i = span.first; i < span.end; ++i)
      if (RowCount(i) > 0) sourceRows[(sourceRowHead + sourceRowCount++) % sourceRows.size()] = i;
  }

  // The n-th source row of the window.
  int64_t SourceRow(size_t n) const { return sourceRows[(sourceRowHead + n) % sourceRows.size()]; }

  template <typename Found>
  void IndexRow(int64_t i, Found found) {
    const Pixel32* row = src + i * pitch;
    uint64_t* words = bits.data() + Slot(i) * wordsPerRow;
    int32_t n = 0;
    // Each word is built as two 32-bit halves: a 64-bit shift by a variable
    // amount takes several instructions in 32-bit code.
    const auto half = [&](int32_t j0) {
      const int32_t j1 = j0 + std::min(w - j0, 32);
      uint32_t set = 0;
      int32_t j = j0;
#if defined(__SSE2__)
      // Four pixels' tests at once; most groups of a photograph under a
      // threshold hold no source.
      for (; j + 4 <= j1; j += 4) {
        for (uint32_t four = SourcesOfFour(row + j); four != 0; four &= four - 1) {
          const int32_t k = j + __builtin_ctz(four);
          set |= uint32_t{1} << (k - j0);
          ++n;
          found(row[k]);
        }
      }
#endif
      for (; j < j1; ++j) {
        const Pixel32 px = row[j];
        if (!IsSource(px)) continue;
        set |= uint32_t{1} << (j - j0);
        ++n;
        found(px);
      }
      return set;
    };
    for (size_t word = 0; word < wordsPerRow; ++word) {
      const int32_t j0 = static_cast<int32_t>(word * 64);
      const uint32_t low = half(j0);
      words[word] = low | (w - j0 > 32 ? uint64_t{half(j0 + 32)} << 32 : 0);
    }
    rowCount[Slot(i)] = n;
    found.End();
  }

  // A rowFound result that keeps nothing.
  struct NothingFound {
    void operator()(Pixel32) const {}
    void End() const {}
  };

  // The sources in rows [rowFirst, rowEnd), all in the window.
  int64_t SourcesIn(int64_t rowFirst, int64_t rowEnd) const {
    return rowsBefore[TotalSlot(rowEnd)] - rowsBefore[TotalSlot(rowFirst)];
  }

  // The source rows whose light can reach rows [rowBegin, rowEnd) when it
  // travels at most `down` rows down and `up` rows up: [first, end), cut at
  // the rectangle.
  RowSpan RowsReaching(int32_t rowBegin, int32_t rowEnd, int64_t down, int64_t up) const {
    return RowSpan{rowBegin - down < 0 ? 0 : rowBegin - down, rowEnd + up > h ? static_cast<int64_t>(h) : rowEnd + up};
  }

  // Calls visit(i) for every row of the span that holds a source, in order.
  template <typename Visit>
  void ForEachSourceRow(RowSpan span, Visit&& visit) const {
    size_t lo = 0, hi = sourceRowCount;  // the first source row at or below span.first
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (SourceRow(mid) < span.first)
        lo = mid + 1;
      else
        hi = mid;
    }
    for (size_t n = lo; n < sourceRowCount && SourceRow(n) < span.end; ++n) visit(SourceRow(n));
  }

  // Calls visit(i, j) for every source (i, j) of the span's rows, row by
  // row, column by column: the spread loop of both renderers.
  template <typename Visit>
  void ForEachSource(RowSpan span, Visit&& visit) const {
    ForEachSourceRow(span, [&](int64_t i) {
      const uint64_t* words = RowBits(i);
      for (size_t word = 0; word < wordsPerRow; ++word) {
        for (uint64_t set = words[word]; set != 0; set &= set - 1)
          visit(static_cast<int32_t>(i), static_cast<int32_t>(word * 64) + __builtin_ctzll(set));
      }
    });
  }

#if defined(__SSE2__)
  // IsSource of four pixels from p on, as bits 0 .. 3.
  uint32_t SourcesOfFour(const Pixel32* p) const {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i brightest = BrightestOfFour(x);
    __m128i is;
    if (replace == 1) {  // visible (alpha not 0) and not black: brightest channel above 0
      is = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_srli_epi32(x, 24), _mm_setzero_si128()),
                            _mm_cmpgt_epi32(brightest, _mm_set1_epi32(std::max(sourceAbove, 0))));
    } else {  // the drawing colour's three bytes
      const int32_t colour = drawColor.bytes[0] | drawColor.bytes[1] << 8 | drawColor.bytes[2] << 16;
      is = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(x, _mm_set1_epi32(0xFFFFFF)), _mm_set1_epi32(colour)),
                         _mm_cmpgt_epi32(brightest, _mm_set1_epi32(sourceAbove)));
    }
    return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(is)));
  }
#endif

  bool IsSource(Pixel32 p) const {
    const uint8_t rg = p.r > p.g ? p.r : p.g;
    return IsLightSource(p, replace, drawColor) && (rg > p.b ? rg : p.b) > sourceAbove;
  }
};

}  // namespace velune
