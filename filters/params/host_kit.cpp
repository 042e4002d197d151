// The host adapters' shared pieces.
#include "filters/params/host_kit.h"

#include <limits>
#include <memory>
#include <new>

#include "framework/image_view.h"
#include "framework/render_frame.h"

namespace velune {

ParamValues::ParamValues(FilterKind kind) : kind_(kind), count_(ParamsOf(kind).count) {
  for (size_t i = 0; i < count_; ++i) values_[i] = Def(i).defaultValue;
}

ParamValues ParamValues::Of(const FilterParams& params) {
  ParamValues values(params.kind);
  for (size_t i = 0; i < values.count_; ++i) values.values_[i] = GetParam(params, values.Def(i));
  return values;
}

// Starts from the full defaults, so a field that no control of this filter's table covers keeps
// its default.
FilterParams ParamValues::Params() const {
  FilterParams params = PhotoDefaults(kind_);
  for (size_t i = 0; i < count_; ++i) SetParam(params, Def(i), values_[i]);
  return params;
}

bool RenderRegion(const FilterParams& params, const Area& picture, const Area& region, const RenderOptions& options,
                  ProgressSink* progress, const ReadArea& read, const WriteArea& write, SampleType sample) {
  const Area needed = NeededArea(params, picture, region);
  // Nothing to render counts as success, and neither read nor write is called.
  if (needed.Empty()) return true;
  const size_t pixelBytes = 4 * static_cast<size_t>(SampleBytes(sample));
  const size_t pixels = static_cast<size_t>(needed.width) * static_cast<size_t>(needed.height);
  // A float pixel takes 4 × 4 = 16 bytes: the first limit keeps a row's bytes within int32_t, the
  // second keeps pixels * pixelBytes from wrapping.
  if (needed.width > std::numeric_limits<int32_t>::max() / 16 || pixels > std::numeric_limits<size_t>::max() / 32)
    return false;
  const std::unique_ptr<uint8_t[]> source(new (std::nothrow) uint8_t[pixels * pixelBytes]);
  const std::unique_ptr<uint8_t[]> destination(new (std::nothrow) uint8_t[pixels * pixelBytes]);
  if (!source || !destination) return false;
  read(needed, source.get());
  // Only the render is guarded: what read or write throws reaches the caller, and a failed render
  // returns before write.
  try {
    const ImageView view =
        PackedView(source.get(), destination.get(), needed.width, needed.height, sample, PixelLayout::kRgba);
    RenderFilter(view, WholePicture(view), params, options, progress);
  } catch (...) {
    return false;
  }
  const Area inside = Intersect(needed, region);
  const size_t rowBytes = static_cast<size_t>(needed.width) * pixelBytes;
  // Where inside starts in the rendered rectangle. With u8 pixels, needed at (10, 20) and 100
  // wide, inside at (14, 23): 3 × 400 + 4 × 4 = 1216.
  const size_t offset =
      static_cast<size_t>(inside.y - needed.y) * rowBytes + static_cast<size_t>(inside.x - needed.x) * pixelBytes;
  // The stride is that of needed's rows, which can be longer than inside's.
  write(inside, destination.get() + offset, rowBytes);
  return true;
}

}  // namespace velune
