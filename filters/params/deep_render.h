// The classic look on a picture deeper than 8 bits or of fewer channels
// (RenderFilter's other road): the light of its 8-bit values, added at its
// own depth.
#pragma once

#include "filters/params/filter_params.h"

namespace velune {

// Renders rect of a view that is not 8-bit RGBA: the rectangle's 8-bit
// values (EightBitOf; grey as R = G = B, opaque where there is no alpha)
// are rendered as an 8-bit RGBA picture, and every channel the light changed
// there is changed at depth by the same step, widened (x 257, / 255 for
// float), held to black and white, and exactly black or white where the
// 8-bit result is. A pixel whose 8-bit result is its 8-bit value is copied
// as it is, every bit kept. Effect-only adds the light to transparent black.
// A grey destination takes the mean of the three colour steps; a layout
// without alpha drops the light's alpha. Throws std::bad_alloc when the two
// 8-bit pictures cannot be had.
void RenderDeep(const ImageView& image, const FilterRect& rect, const FilterParams& params,
                const RenderOptions& options, ProgressSink* progress);

}  // namespace velune
