// What a host hands to a render call: the picture's pixels in one of two
// channel orders, and where progress goes. Nothing here knows a host.
#pragma once

#include <cmath>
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

// What one sample of a picture is: a byte (0 .. 255), a 16-bit integer
// (0 .. 65535, in the machine's byte order) or a 32-bit float (0.0 .. 1.0 for
// black to white). The renderers work on bytes; a deeper picture gets the
// light of its 8-bit values added at its own depth (RenderFilter).
enum class SampleType { kU8, kU16, kF32 };

// Which channels a pixel holds, in this order: R G B A, R G B, grey, grey
// and alpha. A pixel without alpha is opaque.
enum class PixelLayout { kRgba, kRgb, kGrey, kGreyAlpha };

constexpr int SampleBytes(SampleType sample) {
  return sample == SampleType::kU8 ? 1 : sample == SampleType::kU16 ? 2 : 4;
}
constexpr int ChannelCount(PixelLayout layout) {
  return layout == PixelLayout::kRgba ? 4 : layout == PixelLayout::kRgb ? 3 : layout == PixelLayout::kGrey ? 1 : 2;
}
constexpr bool HasAlpha(PixelLayout layout) {
  return layout == PixelLayout::kRgba || layout == PixelLayout::kGreyAlpha;
}
constexpr bool HasColour(PixelLayout layout) { return layout == PixelLayout::kRgba || layout == PixelLayout::kRgb; }

// The 8-bit value of a deeper sample, the one rule every host and tool
// shares: the nearest of the 256 levels (v / 257 rounded; a float held to
// 0 .. 1, times 255, rounded; NaN is black).
constexpr uint8_t EightBitOf(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} + 128) / 257); }
inline uint8_t EightBitOf(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(std::floor(v * 255.0f + 0.5f));
}

// Source and destination pictures of one layout: width × height pixels (of 4
// bytes each unless sample and layout say otherwise), row y starting pitch
// pixels after row y - 1. The two may be the same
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
  // The samples and channels of source and destination; base, where set,
  // only for the 8-bit RGBA layout the renderers read.
  SampleType sample = SampleType::kU8;
  PixelLayout layout = PixelLayout::kRgba;
};

// Whether a view is of the renderers' own layout: four bytes a pixel.
inline bool IsEightBitRgba(const ImageView& view) {
  return view.sample == SampleType::kU8 && view.layout == PixelLayout::kRgba;
}

// A view's bytes per pixel.
inline int PixelBytes(const ImageView& view) { return SampleBytes(view.sample) * ChannelCount(view.layout); }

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

// The same at any depth and layout (the channels in R G B order).
inline ImageView PackedView(const void* source, void* destination, int32_t width, int32_t height, SampleType sample,
                            PixelLayout layout) {
  ImageView view{source, destination, width, height, width, ChannelOrder::kRgba};
  view.sample = sample;
  view.layout = layout;
  return view;
}

// The whole picture as a rectangle.
inline FilterRect WholePicture(const ImageView& view) { return FilterRect{0, 0, view.width, view.height}; }

}  // namespace velune
