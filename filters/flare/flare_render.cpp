#include "filters/flare/flare_render.h"

#include <exception>
#include <memory>

#include "filters/flare/flare_fast.h"
#include "filters/flare/flare_reference.h"
#include "framework/buffer_checks.h"
#include "framework/render_frame.h"

namespace velune {

namespace {

class FlarePasses final : public RowPasses {
 public:
  FlarePasses(const RenderTarget& target, const FlareSettings& settings, const DrawColor& drawColor)
      : target_(target), settings_(settings), drawColor_(drawColor) {}
  void FirstPassRow(int32_t i) override { FlareCopyRow(target_, i); }
  void SecondPassRow(int32_t i) override { FlareGlowRow(target_, settings_, drawColor_, i); }

 private:
  const RenderTarget target_;
  const FlareSettings settings_;
  const DrawColor drawColor_;
};

}  // namespace

void RenderFlare(const ImageView& image, const FilterRect& rect, const FlareSettings& settings,
                 const DrawColor& drawColor, const RenderOptions& options, ProgressSink* progress) {
  const RenderTarget target = MakeTarget(image, rect);
  const DrawColor color = InViewOrder(drawColor, image.order);
  FlarePasses plain(target, settings, color);
  // Everything the fast run needs is allocated before the first progress
  // report; without the memory the run falls back to the plain renderer.
  std::unique_ptr<FlareFastPasses> fast;
  if (!options.reference && !BuffersOverlap(target)) {
    try {
      fast = std::make_unique<FlareFastPasses>(target, settings, color, options.method);
    } catch (const std::exception&) {  // std::bad_alloc, or a length beyond what a vector can hold
      fast.reset();
    }
  }
  RunPasses(target, plain, fast.get(), options.threads, progress);
}

}  // namespace velune
