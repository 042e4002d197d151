// What the GEGL operations render, free of GEGL: the render of a picture of
// R'G'B'A u8 pixels through the core's one render call. The area a region
// depends on is the core's NeededArea (filters/params/filter_params.h).
#pragma once

#include <cstdint>

#include "filters/params/filter_params.h"

namespace velune::gegl_plugin {

using velune::Area;
using velune::Intersect;
using velune::NeededArea;
using velune::Reach;

// Renders a width x height picture of R'G'B'A u8 pixels from source into
// destination (separate buffers, rows of width pixels, the whole picture as
// the rectangle) on the given number of threads (0: every core). Never
// throws; false when the render failed, destination then undefined.
bool RenderPicture(const FilterParams& params, const uint8_t* source, uint8_t* destination, int32_t width,
                   int32_t height, int32_t threads) noexcept;

}  // namespace velune::gegl_plugin
