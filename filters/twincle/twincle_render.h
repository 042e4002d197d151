// The Twincle filter's render call, for every host: the picture, the rectangle,
// the settings and the drawing colour in; the rectangle of the destination
// rendered. Nothing outside the rectangle is read or written.
#pragma once

#include "framework/host_types.h"
#include "framework/image_view.h"
#include "framework/render_options.h"
#include "settings/settings.h"

namespace velune {

// Renders rect of image with the given settings. drawColor is in Pixel32
// order (DrawColorFromRgb makes one) whatever the image's channel order. The
// fast renderer runs unless options ask for the plain one, or its memory
// cannot be had, or source and destination rows overlap; every way gives the
// same bytes. progress, when given, hears every row of both passes.
void RenderTwincle(const ImageView& image, const FilterRect& rect, const TwincleSettings& settings,
                   const DrawColor& drawColor, const RenderOptions& options = {}, ProgressSink* progress = nullptr);

}  // namespace velune
