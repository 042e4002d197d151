// The fast Flare renderer. It gives exactly the bytes of the plain renderer
// (flare_reference.h), by other means:
//
// Every amount that a glow adds is non-negative and AddLight saturates, so
// each channel of a lit pixel ends as min(255, copy-pass value + the sum of
// all amounts that reach it), whatever the order, and a pixel is opaque
// exactly when some glow disc covers it. An amount depends only on the ring
// and on the source's channel value, so it comes from a table.
//
// The rectangle is worked on in bands of rows (the second pass chunk by
// chunk, over a window of indexed source rows: fast_run.h), each band by one
// of two methods, chosen by an estimate of their cost:
//   - spread: every source whose disc reaches the band adds its disc rows
//     that fall into the band (cheap when sources are few), as ready-made
//     rows of amounts for its channel values, 16 bytes at a time, where
//     their table fits;
//   - gather: every pixel of the band visits the sources around it, nearest
//     first, and stops once all three channels are at 255 (cheap when
//     sources are dense and bright).
// The parts are in flare_fast_internal.h and the files it lists.
#pragma once

#include "framework/fast_passes.h"
#include "settings/settings.h"

namespace velune {
// Over the plan of a run: its tables, window and ways of working a band.
using FlareFastPasses = FastPasses<struct FlareFastPlan, FlareSettings>;
extern template class FastPasses<FlareFastPlan, FlareSettings>;
}  // namespace velune
