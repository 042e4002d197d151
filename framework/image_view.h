// What a host hands to a render call: the picture's pixels in one of two
// channel orders, and where progress goes. Nothing here knows a host.
#pragma once

#include <cstdint>

#include "framework/host_types.h"

namespace velune {

// The order of the four bytes of a pixel. The renderers treat red, green and
// blue alike, so a picture in either order gives the same bytes, channel for
// channel; only the drawing colour has to be read in the picture's order.
enum class ChannelOrder {
  kBgra,  // the Windows host's Pixel32
  kRgba,  // PNG, GEGL's R'G'B'A u8, frei0r's RGBA8888
};

// Source and destination pictures of one layout: width × height pixels of 4
// bytes, row y starting pitch pixels after row y - 1. The two may be the same
// buffer. The rectangle handed with a view must lie inside it; for the
// Windows host, whose records carry no picture size, the host vouches for
// that and width and height say only what the rectangle reaches.
struct ImageView {
  const void* source = nullptr;
  void* destination = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  ChannelOrder order = ChannelOrder::kBgra;
  // The picture the first pass copies, of the same layout; null: source. The
  // second pass always takes its light sources from source, so a render may
  // put light from one picture (source) onto another (base).
  const void* base = nullptr;
};

// Where a render reports its progress, on the calling thread only: Begin
// once with the rectangle's height, Row once per row and pass (positions 0 ..
// height - 1 for the first pass, height .. 2 × height - 1 for the second, in
// this order), End once.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Begin(int32_t height) = 0;
  virtual void Row(int32_t position) = 0;
  virtual void End() = 0;
};

// A picture of width × height pixels stored row after row without padding
// (pitch = width), as the codecs and the host plug-ins hold it.
inline ImageView PackedView(const void* source, void* destination, int32_t width, int32_t height,
                            ChannelOrder order) {
  return ImageView{source, destination, width, height, width, order};
}

// The whole picture as a rectangle.
inline FilterRect WholePicture(const ImageView& view) { return FilterRect{0, 0, view.width, view.height}; }

}  // namespace velune
