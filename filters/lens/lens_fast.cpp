// The lens look's fast renderer: the reference's steps (lens_internal.h),
// each pixel's arithmetic unchanged, so the bytes are the reference's
// exactly, at any thread count. What makes it fast:
//   - the picture is read through the decoding table where it is needed,
//     never copied to a linear picture; the emission and the forest of
//     patches are calloc'd and written only where there is light, so the
//     dark parts of a photograph are never touched;
//   - the pyramid's halving and blurs run in bands of rows on every core,
//     and skip rows without light (adding zeros changes nothing);
//   - the light is never held at full size: each band of rows gathers the
//     bloom levels and the stars that reach it into a buffer of its own, in
//     the reference's order, and encodes its rows at once; a row no light
//     reaches is copied.
// Finding the highlights stays on the calling thread (union-find in raster
// order: the labels and every sum in the reference's order).
#include <algorithm>
#include <cstring>
#include <vector>

#include "filters/lens/lens_internal.h"
#include "filters/lens/lens_look.h"
#include "framework/worker_team.h"

namespace velune::lens {

void RenderLensFast(const uint8_t* in, uint8_t* out, int32_t width, int32_t height, const LensSettings& settings,
                    int32_t threads) {
  WorkerTeam team(ResolveThreadCount(threads), HelperStart::kWhenWorthIt);
  LinearImage emission;
  const std::vector<Highlight> highlights =
      internal::FindHighlightsIn(internal::Srgb8Source(in, width, height, settings.threshold), settings, &emission);
  const double diagonal = internal::Diagonal(width, height);
  const double size = settings.bloomSizePixels > 0.0 ? settings.bloomSizePixels : settings.bloomSize * diagonal;
  // The emission's rows with light: those of the highlights' boxes.
  std::vector<uint8_t> lit(static_cast<size_t>(height), 0);
  for (const Highlight& hl : highlights) {
    std::fill(lit.begin() + hl.y0, lit.begin() + hl.y1 + 1, uint8_t{1});
  }
  const internal::BloomLevels levels = internal::MakeBloomLevels(emission, &lit, settings.bloom, size, &team);
  emission = LinearImage();

  // The stars that may reach a row: their vertical reach, as AddStarRows
  // clips it (the rest of a band's rows it skips itself).
  std::vector<const Highlight*> stars;
  if (settings.star > 0.0) {
    for (const Highlight& hl : highlights) {
      if (hl.compactness > 0.0) stars.push_back(&hl);
    }
  }
  constexpr int32_t kBandRows = 16;
  const size_t rowValues = static_cast<size_t>(width) * 3;
  auto bands = [&](int32_t rowBegin, int32_t rowEnd) {
    // One buffer a thread, kept from band to band (and render to render):
    // no allocation, and so no unmapping, while the team works.
    thread_local std::vector<double> band;
    band.assign(static_cast<size_t>(rowEnd - rowBegin) * rowValues, 0.0);
    for (size_t level = 0; level < levels.sums.size(); ++level) {
      internal::AddLevelRows(levels, level, width, rowBegin, rowEnd, band.data());
    }
    for (const Highlight* hl : stars) {
      internal::AddStarRows(*hl, settings, diagonal, width, height, rowBegin, rowEnd, band.data());
    }
    for (int32_t y = rowBegin; y < rowEnd; ++y) {
      const double* added = band.data() + static_cast<size_t>(y - rowBegin) * rowValues;
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
      if (std::all_of(added, added + rowValues, [](double v) { return v == 0.0; })) {
        if (out != in) std::memcpy(out + at, in + at, static_cast<size_t>(width) * 4);
        continue;
      }
      for (int32_t x = 0; x < width; ++x) {
        internal::EncodePixel(in + at + static_cast<size_t>(x) * 4, added + static_cast<size_t>(x) * 3,
                              out + at + static_cast<size_t>(x) * 4);
      }
    }
  };
  internal::ForRowsOf(&team, height, kBandRows, bands);
}

}  // namespace velune::lens
