// Spreading: every source whose disc reaches a band adds the rows of its disc
// that fall into the band. Cheap when sources are few.
#include <algorithm>
#include <cstdint>

#include "filters/flare/flare_fast_internal.h"
#include "filters/flare/flare_reference.h"

namespace velune {

void FlareFastPlan::SpreadBand(int32_t rowBegin, int32_t rowEnd) const {
  if (SpreadKernelRows(rowBegin, rowEnd)) return;
  ForEachSource(RowsReaching(rowBegin, rowEnd), [&](int32_t i, int32_t j) {
    const Pixel32 source = src[i * pitch + j];
    const uint8_t* red = amounts.data() + source.r;
    const uint8_t* green = amounts.data() + source.g;
    const uint8_t* blue = amounts.data() + source.b;
    ForEachDiscRow(rowBegin, rowEnd, i, j, [&](int64_t k, int64_t a, int64_t, int64_t lo, int64_t hi) {
      const uint32_t* ringRow = RingRow(a);
      Pixel32* out = dst + k * pitch + j;
      if (ringRow != nullptr) {
        for (int64_t dj = lo; dj <= hi; ++dj) {
          const size_t at = static_cast<size_t>(ringRow[dj < 0 ? -dj : dj]) * flare_fast::kValues;
          out[dj] = AddLight(out[dj], red[at], green[at], blue[at]);
        }
      } else {
        for (int64_t dj = lo; dj <= hi; ++dj) {
          const size_t at = static_cast<size_t>(LevelAt(nullptr, a, dj)) * flare_fast::kValues;
          out[dj] = AddLight(out[dj], red[at], green[at], blue[at]);
        }
      }
    });
  });
}

}  // namespace velune
