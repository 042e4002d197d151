// The frame every render follows, whatever the host: the rectangle of a view
// as the renderers see it, and both passes run row by row (plain) or in bands
// on a team of threads (fast), with one progress report per row and pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/host_types.h"
#include "framework/image_view.h"

namespace velune {

// The rectangle of one run with the buffers it applies to. Width and height
// are computed in wrapping 32-bit arithmetic, as the host's own; a rectangle
// with a width or height of 0 or less has no pixels.
struct RenderTarget {
  const Pixel32* source;
  Pixel32* destination;
  int32_t pitch;
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  // The picture the first pass copies: null for source (ImageView::base).
  const Pixel32* base = nullptr;

  const Pixel32* Base() const { return base != nullptr ? base : source; }

  // Buffer index of the pixel at row i, column j of the rectangle.
  ptrdiff_t Index(int32_t i, int32_t j) const {
    return (static_cast<ptrdiff_t>(top) + i) * pitch + (static_cast<ptrdiff_t>(left) + j);
  }
};

// The target of a rectangle of a view. The pixels are addressed as Pixel32
// in either channel order: the renderers treat the three colour channels
// alike.
RenderTarget MakeTarget(const ImageView& view, const FilterRect& rect);

// The drawing colour (in Pixel32 order) as the bytes of a pixel of the view.
DrawColor InViewOrder(const DrawColor& color, ChannelOrder order);

// The drawing colour of an RGB triple, in Pixel32 order.
inline DrawColor DrawColorFromRgb(uint8_t red, uint8_t green, uint8_t blue) {
  return DrawColor{{blue, green, red, 0}};
}

// The per-row work of a renderer's two passes.
class RowPasses {
 public:
  virtual ~RowPasses() = default;
  virtual void FirstPassRow(int32_t i) = 0;
  virtual void SecondPassRow(int32_t i) = 0;
};

class BandedPasses;

// Both passes over the target: the fast ones in bands on a team of threads
// when fast is given (threads as RenderOptions::threads), else the plain ones
// row by row. progress, when given, hears Begin, a Row per row and pass, and
// End, all on the calling thread. fast is destroyed (its memory released)
// while the helpers end, before End.
void RunPasses(const RenderTarget& target, RowPasses& plain, std::unique_ptr<BandedPasses> fast, int32_t threads,
               ProgressSink* progress);

}  // namespace velune
