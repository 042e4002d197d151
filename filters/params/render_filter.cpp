// The one render call of every host: the settings record's render, by filter.
#include "filters/flare/flare_render.h"
#include "filters/params/filter_params.h"
#include "filters/twincle/twincle_render.h"

namespace velune {

void RenderFilter(const ImageView& image, const FilterRect& rect, const FilterParams& params,
                  const RenderOptions& options, ProgressSink* progress) {
  if (params.kind == FilterKind::kFlare)
    RenderFlare(image, rect, FlareSettingsOf(params), params.drawColor, options, progress);
  else
    RenderTwincle(image, rect, TwincleSettingsOf(params), params.drawColor, options, progress);
}

}  // namespace velune
