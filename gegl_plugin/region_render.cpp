// The GEGL operations' area rules and their one render call per filter.
#include "gegl_plugin/region_render.h"

#include <algorithm>

#include "filters/flare/flare_render.h"
#include "filters/twincle/twincle_render.h"
#include "framework/image_view.h"
#include "framework/render_options.h"

namespace velune::gegl_plugin {

Area Intersect(const Area& a, const Area& b) {
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return Area{};
  return Area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

int64_t Reach(const RunSettings& settings) {
  const int64_t range = settings.range;
  if (settings.filter == Filter::kFlare) {
    // A glow covers the rows and columns from range before its source up to
    // range - 1 after it, cut at the rectangle; the cut adds no rule of its
    // own, so range is the whole reach. Range 0 or less adds no light.
    return range > 0 ? range : 0;
  }
  // Straight arms end range steps from their source, the diagonal and
  // oblique ones sooner; even range 0 draws on the source's own pixel under
  // the border rules, hence the extra pixel. A negative range draws nothing.
  return range >= 0 ? range + 1 : 0;
}

Area NeededArea(const RunSettings& settings, const Area& picture, const Area& region) {
  const Area inside = Intersect(picture, region);
  if (inside.Empty()) return Area{};
  const int64_t reach = Reach(settings);
  // In 64 bits: a reach of up to 2^31 around a region near the int32 limits.
  const int64_t left = std::max<int64_t>(picture.x, inside.x - reach);
  const int64_t top = std::max<int64_t>(picture.y, inside.y - reach);
  const int64_t right = std::min<int64_t>(int64_t{picture.x} + picture.width, int64_t{inside.x} + inside.width + reach);
  const int64_t bottom =
      std::min<int64_t>(int64_t{picture.y} + picture.height, int64_t{inside.y} + inside.height + reach);
  return Area{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
              static_cast<int32_t>(bottom - top)};
}

bool RenderPicture(const RunSettings& settings, const uint8_t* source, uint8_t* destination, int32_t width,
                   int32_t height, int32_t threads, ProgressSink* progress) noexcept {
  try {
    const ImageView view = PackedView(source, destination, width, height, ChannelOrder::kRgba);
    RenderOptions options;
    options.threads = threads;
    if (settings.filter == Filter::kFlare) {
      const FlareSettings flare{settings.range, settings.value, settings.replace};
      RenderFlare(view, WholePicture(view), flare, settings.drawColor, options, progress);
    } else {
      const TwincleSettings twincle{settings.range, settings.value, settings.replace, settings.pattern};
      RenderTwincle(view, WholePicture(view), twincle, settings.drawColor, options, progress);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace velune::gegl_plugin
