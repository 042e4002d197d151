/*
 * Hands the shared pass driver Twincle's plain row functions and its banded fast class, so that
 * both renderers work from the same picture, rectangle, settings and colour.
 */
#include "filters/twincle/twincle_render.h"

#include "filters/twincle/twincle_fast.h"
#include "filters/twincle/twincle_reference.h"
#include "framework/render_call.h"

namespace velune {

void RenderTwincle(const ImageView& image, const FilterRect& rect, const TwincleSettings& settings,
                   const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
  RenderByPasses<TwincleSettings, TwincleFirstPassRow, TwincleSecondPassRow, TwincleFastPasses>(
      image, rect, settings, drawColor, options, progress);
}

}  // namespace velune
