// What both fast renderers keep of a run: the rectangle and its buffers, the
// source test, and the light sources of every row with the indexes over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/filter_base.h"
#include "framework/light.h"
#include "framework/parallel.h"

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
  // indexes; throws std::bad_alloc when memory is short.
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

  bool IsSource(Pixel32 p) const { return IsLightSource(p, replace, drawColor); }
};

}  // namespace velune
