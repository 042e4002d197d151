// Twincle's custom star: `arms` streaks at equal angles, the first at `angle`
// degrees counter-clockwise from the right, each fading as the straight arms
// of the patterns do. One rule draws an arm at any angle, for the plain row
// pass and the banded one alike:
//
//   An arm of direction (c, s) (columns right, rows down) moves one pixel a
//   step along its major axis: with m = max(|c|, |s|), step k lies at
//   (round(k c / m), round(k s / m)) from its source, for k = 0 .. the
//   whole part of Range × m, so that the arm is Range pixels long at any
//   angle and visits no pixel twice. Step k adds TwincleStepAmount's amount.
//   Along an axis its direction has a part along (exact axes aside), it
//   writes a pixel only when the pixel is off the edge it moves towards (the
//   patterns' border rule) and stops at the first that is not.
//
// Four arms at angle 0 are the Cross pattern, byte for byte.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/host_types.h"
#include "framework/image_view.h"
#include "framework/parallel.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"
#include "settings/settings.h"

namespace velune {

// The arms of a star as their steps' offsets.
struct TwincleStarArm {
  std::vector<int32_t> dx;
  std::vector<int32_t> dy;
  int32_t sx;  // the sign of the arm's direction along the columns: -1, 0 or 1
  int32_t sy;  // and along the rows
};

struct TwincleStarSettings {
  TwincleSettings settings;  // Range, Value and the source rule (the pattern is not read)
  int32_t arms;              // 1 .. 16
  double angle;              // degrees
  // The arms for the rectangle of the run, TwincleStarArms' (shared by the
  // copies a run makes).
  std::shared_ptr<const std::vector<TwincleStarArm>> steps;
};

// The arms of a star for a rectangle of width x height: no arm takes more
// steps than could pass its border rule there.
std::vector<TwincleStarArm> TwincleStarArms(const TwincleStarSettings& star, int32_t width, int32_t height);

// The star of the source at rectangle position (rx, ry), written into rows
// [rowBegin, rowEnd) of the rectangle only.
void CastStar(const RenderTarget& target, const TwincleStarSettings& star, Pixel32 source, int32_t rx, int32_t ry,
              int32_t rowBegin, int32_t rowEnd);

// The plain second pass, row i: the star of every light source of source
// row i.
void TwincleStarSecondPassRow(const RenderTarget& target, const TwincleStarSettings& star, const DrawColor& drawColor,
                              int32_t i);

// The banded passes, each band of rows by one of two ways, chosen by an
// estimate of their cost (or forced by RenderOptions::method):
//   - spread: every source of the rows that reach the band adds the part of
//     its star that falls into the band, from the arm's first step inside
//     it (cheap when sources are few);
//   - gather: every pixel of the band looks back along each arm for the
//     sources that reach it, nearest first, and stops once all three
//     channels are at 255 (cheap when sources are dense: every step adds at
//     least 1, so 255 steps of sources saturate a pixel).
// The counts of sources per row, taken in the first pass, let a band skip
// the rows without any and give the estimate its density.
class TwincleStarFastPasses final : public BandedPasses {
 public:
  TwincleStarFastPasses(const RenderTarget& target, const TwincleStarSettings& star, const DrawColor& drawColor,
                        const RenderOptions& options);
  void FirstPass(int32_t rowBegin, int32_t rowEnd) override;
  void BetweenPasses(WorkerTeam&) override;
  void PrepareChunk(int32_t, int32_t, WorkerTeam&) override {}
  void SecondPass(int32_t rowBegin, int32_t rowEnd) override;
  int32_t ChunkRows() const override { return target_.height > 1 ? target_.height : 1; }
  int32_t BandRows() const override { return bandRows_; }

 private:
  bool IsSource(Pixel32 p) const;
  bool GatherIsCheaper(int32_t rowBegin, int32_t rowEnd) const;
  void Spread(int32_t rowBegin, int32_t rowEnd) const;
  void Gather(int32_t rowBegin, int32_t rowEnd) const;

  const RenderTarget target_;
  const TwincleStarSettings star_;
  const DrawColor drawColor_;
  const int32_t bandRows_;
  const FastMethod method_;
  std::vector<int32_t> rowSources_;
  // Sources in rows [0, i), after the first pass.
  std::vector<int64_t> sourcesAbove_;
  // Every channel value's start amount, and what each step takes off it.
  int64_t start_[256] = {};
  int64_t decrement_ = 1;
  int64_t steps_ = 0;  // of all arms together
  int64_t reach_ = 0;
};

// Renders rect of image as RenderTwincle does, with the star for the
// pattern's arms. A star whose arms are the Cross pattern's (four at a right
// angle's multiple) goes to the pattern's fast renderer, unless options ask
// for the plain one.
void RenderTwincleStar(const ImageView& image, const FilterRect& rect, const TwincleStarSettings& star,
                       const DrawColor& drawColor, const RenderOptions& options = {},
                       ProgressSink* progress = nullptr);

}  // namespace velune
