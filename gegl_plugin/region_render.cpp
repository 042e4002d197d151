// The GEGL operations' render of one picture.
#include "gegl_plugin/region_render.h"

#include "framework/image_view.h"
#include "framework/render_options.h"

namespace velune::gegl_plugin {

bool RenderPicture(const FilterParams& params, const uint8_t* source, uint8_t* destination, int32_t width,
                   int32_t height, int32_t threads) noexcept {
  try {
    const ImageView view = PackedView(source, destination, width, height, ChannelOrder::kRgba);
    RenderOptions options;
    options.threads = threads;
    // The rectangle spans all of the view, borders included, so RenderRegion cuts its region out
    // of the result afterwards.
    RenderFilter(view, WholePicture(view), params, options);
    return true;
  } catch (...) {
    // An exception leaving a noexcept function would end the host process through std::terminate,
    // so each becomes false here.
    return false;
  }
}

}  // namespace velune::gegl_plugin
