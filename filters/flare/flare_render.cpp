/*
 * Renders a flare by instantiating RenderByPasses with this filter's copy row, glow row and fast
 * passes; image, rectangle, settings, colour, options and progress sink are handed on as they
 * came.
 */
#include "filters/flare/flare_render.h"

#include "filters/flare/flare_fast.h"
#include "filters/flare/flare_reference.h"
#include "framework/render_call.h"

namespace velune {

void RenderFlare(const ImageView& image, const FilterRect& rect, const FlareSettings& settings,
                 const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
  RenderByPasses<FlareSettings, FlareCopyRow, FlareGlowRow, FlareFastPasses>(image, rect, settings, drawColor, options,
                                                                             progress);
}

}  // namespace velune
