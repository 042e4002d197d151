#include "filters/twincle/twincle_render.h"

#include <exception>
#include <memory>

#include "filters/twincle/twincle_fast.h"
#include "filters/twincle/twincle_reference.h"
#include "framework/buffer_checks.h"
#include "framework/render_frame.h"

namespace velune {

namespace {

class TwinclePasses final : public RowPasses {
 public:
  TwinclePasses(const RenderTarget& target, const TwincleSettings& settings, const DrawColor& drawColor)
      : target_(target), settings_(settings), drawColor_(drawColor) {}
  void FirstPassRow(int32_t i) override { TwincleFirstPassRow(target_, i); }
  void SecondPassRow(int32_t i) override { TwincleSecondPassRow(target_, settings_, drawColor_, i); }

 private:
  const RenderTarget target_;
  const TwincleSettings settings_;
  const DrawColor drawColor_;
};

}  // namespace

void RenderTwincle(const ImageView& image, const FilterRect& rect, const TwincleSettings& settings,
                   const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
  const RenderTarget target = MakeTarget(image, rect);
  const DrawColor color = InViewOrder(drawColor, image.order);
  TwinclePasses plain(target, settings, color);
  // Everything the fast run needs is allocated before the first progress
  // report; without the memory the run falls back to the plain renderer.
  std::unique_ptr<TwincleFastPasses> fast;
  if (!options.reference && !BuffersOverlap(target)) {
    try {
      fast = std::make_unique<TwincleFastPasses>(target, settings, color, options.method);
    } catch (const std::exception&) {  // std::bad_alloc, or a length beyond what a vector can hold
      fast.reset();
    }
  }
  RunPasses(target, plain, fast.get(), options.threads, progress);
}

}  // namespace velune
