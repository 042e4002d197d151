// What both fast renderers keep of a run, and the machinery they share: the
// rectangle and its buffers, the source test, the light sources of every row
// with the indexes over them, and the loop that visits the sources whose
// light can reach a band of rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/buffer_checks.h"
#include "framework/host_types.h"
#include "framework/light.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"

namespace velune {

struct FastRun {
  RenderTarget t{};
  DrawColor drawColor{};
  int32_t replace = 1;
  FastMethod method = FastMethod::kAuto;
  int64_t range = 0;
  int32_t w = 0;
  int32_t h = 0;
  const Pixel32* src = nullptr;  // the rectangle's first pixel in the source buffer
  Pixel32* dst = nullptr;        // and in the destination buffer
  ptrdiff_t pitch = 0;

  // The sources of each row: their columns, row i's at columns[i * w].
  std::vector<int32_t> rowCount;
  std::vector<int32_t> columns;
  // nextRow[i]: the first row at or below i that holds a source (h if none);
  // countPrefix[i]: the sources in the rows above row i.
  std::vector<int32_t> nextRow;
  std::vector<int64_t> countPrefix;

  // Takes the run's rectangle and settings; false when the rectangle has no
  // pixels, and then nothing more is set up. Takes the room of the row
  // indexes and the source lists; throws std::bad_alloc when memory is short.
  bool Start(const RenderTarget& target, const DrawColor& color, FastMethod how, int32_t replaceSetting,
             int64_t rangeSetting) {
    t = target;
    drawColor = color;
    replace = replaceSetting;
    method = how;
    range = rangeSetting;
    w = target.width;
    h = target.height;
    if (w <= 0 || h <= 0) return false;
    src = target.source + target.Index(0, 0);
    dst = target.destination + target.Index(0, 0);
    pitch = target.pitch;
    rowCount.assign(BufferCount(static_cast<uint64_t>(h), 1, sizeof(int32_t)), 0);
    // IndexRows fills these during the run, within the room taken here.
    nextRow.reserve(BufferCount(static_cast<uint64_t>(h) + 1, 1, sizeof(int64_t)));
    countPrefix.reserve(BufferCount(static_cast<uint64_t>(h) + 1, 1, sizeof(int64_t)));
    return true;
  }

  // Takes the room of the source lists.
  void TakeSourceLists() {
    columns.resize(BufferCount(static_cast<uint64_t>(h), static_cast<uint64_t>(w), sizeof(int32_t)));
  }

  // Lists the sources of row i (in the first pass), calling found(pixel) for
  // each, in column order.
  template <typename Found>
  void ListSources(int32_t i, Found&& found) {
    const Pixel32* row = src + i * pitch;
    int32_t* cols = columns.data() + static_cast<ptrdiff_t>(i) * w;
    int32_t n = 0;
    for (int32_t j = 0; j < w; ++j) {
      const Pixel32 px = row[j];
      if (!IsSource(px)) continue;
      cols[n++] = j;
      found(px);
    }
    rowCount[static_cast<size_t>(i)] = n;
  }

  // The first pass over rows [rowBegin, rowEnd): every pixel through
  // firstPass(pixel) into the destination, and, when list is set, the row's
  // sources listed, found(i, pixel) called for each.
  template <typename FirstPass, typename Found>
  void FirstPassRows(int32_t rowBegin, int32_t rowEnd, bool list, FirstPass&& firstPass, Found&& found) {
    for (int32_t i = rowBegin; i < rowEnd; ++i) {
      const Pixel32* row = src + i * pitch;
      Pixel32* out = dst + i * pitch;
      for (int32_t j = 0; j < w; ++j) out[j] = firstPass(row[j]);
      if (list) ListSources(i, [&found, i](Pixel32 px) { found(i, px); });
    }
  }

  // Builds nextRow and countPrefix from rowCount.
  void IndexRows() {
    nextRow.assign(static_cast<size_t>(h) + 1, h);
    countPrefix.assign(static_cast<size_t>(h) + 1, 0);
    for (int32_t i = 0; i < h; ++i)
      countPrefix[static_cast<size_t>(i) + 1] = countPrefix[static_cast<size_t>(i)] + rowCount[static_cast<size_t>(i)];
    for (int32_t i = h - 1; i >= 0; --i)
      nextRow[static_cast<size_t>(i)] = rowCount[static_cast<size_t>(i)] > 0 ? i : nextRow[static_cast<size_t>(i) + 1];
  }

  // The sources in rows [rowFirst, rowEnd).
  int64_t SourcesIn(int64_t rowFirst, int64_t rowEnd) const {
    return countPrefix[static_cast<size_t>(rowEnd)] - countPrefix[static_cast<size_t>(rowFirst)];
  }

  // The source rows whose light can reach rows [rowBegin, rowEnd) when it
  // travels at most `down` rows down and `up` rows up: [first, end), cut at
  // the rectangle.
  struct RowSpan {
    int64_t first;
    int64_t end;
  };
  RowSpan RowsReaching(int32_t rowBegin, int32_t rowEnd, int64_t down, int64_t up) const {
    return RowSpan{rowBegin - down < 0 ? 0 : rowBegin - down, rowEnd + up > h ? static_cast<int64_t>(h) : rowEnd + up};
  }

  // Calls visit(i) for every row of the span that holds a source.
  template <typename Visit>
  void ForEachSourceRow(RowSpan span, Visit&& visit) const {
    for (int64_t i = nextRow[static_cast<size_t>(span.first)]; i < span.end; i = nextRow[static_cast<size_t>(i) + 1])
      visit(i);
  }

  // Calls visit(i, j) for every source (i, j) of the span's rows, row by
  // row: the spread loop of both renderers.
  template <typename Visit>
  void ForEachSource(RowSpan span, Visit&& visit) const {
    ForEachSourceRow(span, [&](int64_t i) {
      const int32_t* cols = columns.data() + i * w;
      const int32_t n = rowCount[static_cast<size_t>(i)];
      for (int32_t c = 0; c < n; ++c) visit(static_cast<int32_t>(i), cols[c]);
    });
  }

  bool IsSource(Pixel32 p) const { return IsLightSource(p, replace, drawColor); }
};

}  // namespace velune
