// The body of every filter's render call: the view's rectangle as a render
// target, the drawing colour in the view's channel order, and both passes, by
// the fast renderer when it can run, else by the plain one row by row. A
// filter names its plain row passes and its fast passes; its render call is
// then one line.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include "framework/buffer_checks.h"
#include "framework/host_types.h"
#include "framework/image_view.h"
#include "framework/render_frame.h"
#include "framework/render_options.h"

namespace velune {

using FirstPassRowFn = void (*)(const RenderTarget& target, int32_t i);
template <typename Settings>
using SecondPassRowFn = void (*)(const RenderTarget& target, const Settings& settings, const DrawColor& drawColor,
                                 int32_t i);

// The plain renderer's two passes, row by row.
template <typename Settings, FirstPassRowFn FirstRow, SecondPassRowFn<Settings> SecondRow>
class PlainPasses final : public RowPasses {
 public:
  PlainPasses(const RenderTarget& target, const Settings& settings, const DrawColor& drawColor)
      : target_(target), settings_(settings), drawColor_(drawColor) {}
  void FirstPassRow(int32_t i) override { FirstRow(target_, i); }
  void SecondPassRow(int32_t i) override { SecondRow(target_, settings_, drawColor_, i); }

 private:
  const RenderTarget target_;
  const Settings settings_;
  const DrawColor drawColor_;
};

// Renders rect of image. Fast is built as Fast(target, settings, drawColor,
// options) and may throw; everything it needs is allocated before the
// first progress report, and without the memory the run falls back to the
// plain renderer. The plain renderer also runs when options ask for it and
// when source and destination rows overlap.
template <typename Settings, FirstPassRowFn FirstRow, SecondPassRowFn<Settings> SecondRow, typename Fast>
void RenderByPasses(const ImageView& image, const FilterRect& rect, const Settings& settings,
                    const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
  const RenderTarget target = MakeTarget(image, rect);
  const DrawColor color = InViewOrder(drawColor, image.order);
  PlainPasses<Settings, FirstRow, SecondRow> plain(target, settings, color);
  std::unique_ptr<Fast> fast;
  if (!options.reference && !BuffersOverlap(target)) {
    try {
      fast = std::make_unique<Fast>(target, settings, color, options);
    } catch (const std::exception&) {  // std::bad_alloc, or a length beyond what a vector can hold
      fast.reset();
    }
  }
  if (options.sourceAbove >= 0 && !fast) throw FastRendererUnavailable{};
  RunPasses(target, plain, std::move(fast), options.threads, progress);
}

}  // namespace velune
