// What the GEGL operations render, free of GEGL: the settings of one run,
// the area of the input that a region of the output depends on, and the
// render of such an area through the filters' render call.
#pragma once

#include <cstdint>

#include "framework/host_types.h"
#include "framework/image_view.h"
#include "settings/settings.h"

namespace velune::gegl_plugin {

enum class Filter { kFlare, kTwincle };

// One run's settings, as the operation's properties hold them. pattern is
// read by Twincle only.
struct RunSettings {
  Filter filter = Filter::kFlare;
  int32_t range = 10;
  int32_t value = 10;
  int32_t replace = kWholeImage;
  int32_t pattern = kSunnyCross;
  DrawColor drawColor{{0, 0, 0, 0}};
};

// A rectangle of the plane, GEGL-style: origin and size.
struct Area {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool Empty() const { return width <= 0 || height <= 0; }
};

Area Intersect(const Area& a, const Area& b);

// The part of picture that the output region depends on: region grown by
// the filter's reach and cut to the picture. The whole picture is the
// filter's rectangle, so a render of this area with its own edges as the
// rectangle's gives region exactly the pixels of a whole-picture render:
// every source whose light reaches region lies inside, and the edges where
// the area stops short of the picture lie at least one pixel outside region,
// so the border rules of the arms (no arm writes the first or last row or
// column of the rectangle) fall on pixels outside region only.
Area NeededArea(const RunSettings& settings, const Area& picture, const Area& region);

// How far, in rows or columns, the light of a source reaches beyond it, plus
// the one pixel of the border rules; 0 when the filter adds no light. Grows
// with range and may exceed any picture.
int64_t Reach(const RunSettings& settings);

// Renders a width x height picture of R'G'B'A u8 pixels from source into
// destination (separate buffers, rows of width pixels, the whole picture as
// the rectangle) on the given number of threads (0: every core), its
// progress to progress when given. Never throws; false when the render
// failed, destination then undefined.
bool RenderPicture(const RunSettings& settings, const uint8_t* source, uint8_t* destination, int32_t width,
                   int32_t height, int32_t threads, ProgressSink* progress = nullptr) noexcept;

}  // namespace velune::gegl_plugin
