// The fast Twincle renderer. It gives exactly the bytes of the plain renderer
// (twincle_reference.h), by other means:
//
// Every amount an arm adds is at least 1 and AddLight saturates, so each
// channel of a lit pixel ends as min(255, first-pass value + the sum of all
// amounts that reach it), whatever the order, and a pixel is opaque exactly
// when some arm visits it. Whether an arm may write a pixel depends only on
// where the pixel lies (an arm moving up never writes the first row, and so
// on), and the amount it adds depends only on the step and the source's
// channel value, so amounts come from tables.
//
// The rectangle is worked on in bands of rows (the second pass chunk by
// chunk, over a window of indexed source rows: fast_run.h), each band by one
// of three methods, chosen by an estimate of their cost:
//   - spread: every source whose arms reach the band adds the part of its
//     arms that falls into the band (cheap when sources are few);
//   - gather: every pixel of the band looks along the arms' lines for the
//     sources that reach it, nearest first, and stops once all three channels
//     are at 255 (cheap when sources are dense and bright);
//   - sums (twincle_sums.h): every pixel's light summed over all the steps
//     of the straight arms, eight pixels at a time, whatever the sources
//     are (cheap when sources are dense and Range is small); not for the
//     oblique arms.
#pragma once

#include "framework/fast_passes.h"
#include "settings/settings.h"

namespace velune {
// Over the plan of a run: its tables, window and ways of working a band.
using TwincleFastPasses = FastPasses<struct TwincleFastPlan, TwincleSettings>;
extern template class FastPasses<TwincleFastPlan, TwincleSettings>;
}  // namespace velune
