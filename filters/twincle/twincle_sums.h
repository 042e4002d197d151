// Twincle's straight arms by sums along the arms: a band of rows worked in
// tiles, every pixel's light added up over the arms' steps, sixteen pixels
// at a time, with saturation. Internal to the fast renderer
// (twincle_fast.cpp), which chooses it for a band when its cost is the
// lowest; the bytes are those of the plain renderer (twincle_reference.h).
//
// Why the sums give the same bytes: every amount an arm adds is at least 1
// and AddLight saturates, so a channel ends as min(255, first-pass value +
// the sum of the amounts that reach it), whatever the order, and a pixel is
// lit exactly when some source's arm visits it. Step k of a straight arm
// adds min(255, max(1, start - (k + 1) × decrement)); where every start less
// one decrement fits a byte (the run is refused where it does not), that is
// max(1, (start - decrement) - k × decrement) in saturating byte arithmetic.
// An arm writes a pixel only when the pixel passes the arm's edge tests
// (TwincleStepsFree), whichever source it comes from, so those tests are made
// per pixel, and a source outside the rectangle adds nothing.
#pragma once

#include <cstdint>

#include "filters/twincle/twincle_reference.h"
#include "framework/fast_run.h"
#include "settings/settings.h"

namespace velune {

class TwincleSums {
 public:
  // Takes the run (which must outlive this), its settings and each arm's
  // last step that may write, as the fast renderer cuts them (-1 for an arm
  // the pattern does not draw). False when the sums
  // cannot serve it: oblique arms, starts beyond a byte, arms longer than
  // 128 steps (64 with arms along rows or columns), or no SSE2.
  bool Start(const FastRun& run, const TwincleSettings& settings, const int64_t (&lastStep)[kTwincleArmCount]);

  // The cost of a band's pixel, in looks of a gather.
  double CostPerPixel() const { return costPerPixel_; }

  // Adds the light of every source to rows [rowBegin, rowEnd) of the
  // destination, which holds the first pass. Takes scratch of at most a
  // megabyte; throws std::bad_alloc when memory is short.
  void Band(int32_t rowBegin, int32_t rowEnd) const;

 private:
  const FastRun* run_ = nullptr;
  // The last step of each arm that may write (-1 for an arm the pattern does
  // not draw), and the largest of them.
  int32_t lastStep_[kTwincleArmCount] = {};
  int32_t reach_ = 0;
  int64_t decrement_ = 1;
  // start - decrement, at least 0, per channel value.
  uint8_t first_[256] = {};
  double costPerPixel_ = 0;
};

}  // namespace velune
